// SPDX-License-Identifier: Apache-2.0
// The one source of a request's body: the bytes the control block read
// ahead, then those ReadClient gives, handed in order to a sink as they
// come. The arithmetic of a body (its announced length, the bound on one
// without a length, when it is complete, the progress it reports) lives in
// BodyCount, so that a pump that waits on the server's reads and one that
// is called back when a read completes end a body the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "abi/isapi_abi.h"
#include "common/progress.h"
#include "request/request.h"

namespace qxl {

// Bytes asked of the server by a body's first read, and the most a read
// grows to: a read that the server fills whole doubles the next one, so a
// body that comes fast is taken in large pieces (fewer reads, writes and
// acknowledgements) while one that trickles in holds a small buffer.
inline constexpr std::size_t kBodyReadSize = 64 * 1024;
inline constexpr std::size_t kLargestBodyRead = 1024 * 1024;

// Takes a body piece by piece. It never waits on the body itself: each Take
// may come from a completion on any thread, one at a time, in order.
struct BodySink {
    virtual ~BodySink() = default;
    // The next piece of the body, never empty. false stops the body here:
    // the sink failed (and keeps why); nothing more is read or given to it.
    virtual bool Take(std::string_view piece) = 0;
    // The read-ahead is taken and bytes are still owed: called once, before
    // the first read is asked of the server.
    virtual void MoreToCome() {}
};

// How a body ended.
struct BodyEnd {
    enum class How {
        Complete,  // every byte reached the sink (the body may be empty)
        Stopped,   // the sink refused a piece
        TooLong,   // a body without a length went past its bound; that piece was not given
        Broke,     // a read failed, or delivered nothing with bytes still owed: the client left
        NoMemory,  // no read buffer could be had
    };
    How how = How::Complete;
    uint64_t received = 0;  // bytes given to the sink
    std::error_code error;  // Broke: the read's errno, when it set one
};

// What a body is held to.
struct BodyBounds {
    // A body without a length is refused (TooLong) once it holds this many
    // bytes, before the piece that reaches it is given, the read-ahead
    // included even when empty (0 refuses every such body). One with a
    // length was judged before its first byte.
    uint64_t unknownRefusedAt = UINT64_MAX;
    // When set, hears of the start, of every changed percentage, and of the
    // end (StatusRewrite::Final, only for a body that came whole).
    ProgressReport progress;
    std::size_t readSize = kBodyReadSize;
    std::size_t largestRead = kLargestBodyRead;
};

// One body's count, shared by every pump. Call Start, then Deliver the
// read-ahead, then for each read Ask and Delivered; Finish once it is
// complete.
class BodyCount {
public:
    BodyCount(const Request& req, BodyBounds bounds);

    // The announced length (req.bodyLength); nullopt when the body ends only
    // where a read gives 0 bytes (chunked).
    const std::optional<uint64_t>& Length() const { return length_; }
    // The read-ahead, cut to the announced length: a server never hands over
    // more than it announced, and any excess is not the body's.
    std::string_view ReadAhead() const;
    uint64_t Received() const { return received_; }
    // Every announced byte is in (never, for a body without a length, until
    // a read ends it).
    bool Complete() const { return complete_; }

    // The first progress report, before any byte.
    void Start();
    // The bytes to ask of the next read into a buffer of `room` bytes.
    DWORD Ask(std::size_t room) const;
    // Gives a piece to the sink after the bound's look, and reports the
    // progress. nullopt while the body goes on.
    std::optional<BodyEnd> Deliver(std::string_view piece, BodySink& sink);
    // One read's outcome: ok and size as ReadClient (or the completion)
    // gave them, with the errno it left, and the bytes it read. Delivers
    // them; nullopt while the body goes on, the end once there is one.
    std::optional<BodyEnd> Delivered(bool ok, DWORD size, std::error_code error, const void* data,
                                     DWORD asked, BodySink& sink);
    // The body is complete: its last progress report and its end.
    BodyEnd Finish();
    // The buffer for the next read, after one into `room` bytes that asked
    // `asked` and got `size`: doubled (up to the bounds' largest read and
    // what is still owed) when the server filled it whole, else room.
    std::size_t NextRoom(std::size_t room, DWORD asked, DWORD size) const;

private:
    void Report(StatusRewrite rewrite);

    std::string_view readAhead_;
    BodyBounds bounds_;
    std::optional<uint64_t> length_;
    uint64_t received_ = 0;
    bool complete_ = false;
    uint32_t total_ = 0;  // the page counts in 32 bits: an unknown length shows as 0
    int lastPercent_ = 0;
    bool readAheadDone_ = false;
};

// Reads the whole body into the sink, waiting on the server's reads.
BodyEnd PumpBody(const Request& req, BodySink& sink, const BodyBounds& bounds = {});

// Grows buffer to room, keeping it as it is when no memory can be had (a
// larger read only saves work).
template <typename Buffer>
void GrowReadBuffer(Buffer& buffer, std::size_t room) {
    if (room <= buffer.size()) return;
    try {
        buffer.resize(room);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace qxl
