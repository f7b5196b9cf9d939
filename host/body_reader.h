// A request body of known length, read from the connection as asked: bytes
// the header read already brought in first, then the socket, never past the
// body's end (so a pipelined next request stays where it is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/transport.h"

namespace qxhost {

class BodyReader {
public:
    BodyReader(Transport& transport, std::uint64_t length, Seconds timeout);

    // Copies up to size body bytes to dst and sets got. While body bytes are
    // owed it waits until at least one arrives; got is 0 only when the body
    // is complete (or size is 0). An error (end of stream, timeout, reset)
    // is final: later calls return it again without waiting.
    ErrorCode Read(void* dst, std::size_t size, std::size_t& got);

    // Reads exactly size bytes (or fewer when the body is shorter) into out.
    ErrorCode ReadUpTo(std::size_t size, std::vector<unsigned char>& out);

    // Reads and discards the rest of the body when no more than limit bytes
    // are left; false when more are left or reading fails.
    bool Drain(std::uint64_t limit);

    std::uint64_t Remaining() const { return remaining_; }

private:
    Transport& transport_;
    std::uint64_t remaining_;
    Seconds timeout_;
    ErrorCode failure_;
};

}  // namespace qxhost
