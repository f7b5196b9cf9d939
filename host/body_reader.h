// A request body of known length, read on an extension's thread as asked:
// bytes already in the connection buffer first, then the socket, never past
// the body's end (so a pipelined next request stays where it is). Every wait
// is bounded by the body's pace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/blocking_socket.h"
#include "host/body_pace.h"

namespace qxhost {

class BodyReader {
public:
    BodyReader(BlockingSocket& socket, beast::flat_buffer& buffer, std::uint64_t remaining,
               BodyPace& pace)
        : socket_(socket), buffer_(buffer), remaining_(remaining), pace_(pace) {}

    // Copies up to size body bytes to dst and sets got. While body bytes are
    // owed it waits until at least one arrives; got is 0 only when the body
    // is complete (or size is 0). An error (end of stream, timeout, reset)
    // is final: later calls return it again without waiting.
    ErrorCode Read(void* dst, std::size_t size, std::size_t& got);

    std::uint64_t Remaining() const { return remaining_; }

private:
    BlockingSocket& socket_;
    beast::flat_buffer& buffer_;
    std::uint64_t remaining_;
    BodyPace& pace_;
    ErrorCode failure_;
};

}  // namespace qxhost
