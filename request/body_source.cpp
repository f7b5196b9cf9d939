// SPDX-License-Identifier: Apache-2.0
#include "request/body_source.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "request/server_values.h"

namespace qxl {
namespace {

// Counts a body, decides when and how it ends, and pumps one with blocking reads. Read-ahead and
// later reads alike pass through Deliver, which tests the bound, feeds the sink and then adds to
// the count. Delivered first turns a failed or empty read into an end. PumpBody delivers the
// read-ahead, loops over Ask, ReadClient and Delivered until the count is complete, and closes
// with Finish. Progress figures are capped at 32 bits, while the count itself keeps 64.
uint32_t Shown(uint64_t bytes) { return uint32_t(std::min<uint64_t>(bytes, UINT32_MAX)); }

}  // namespace

BodyCount::BodyCount(const Request& req, BodyBounds bounds)
    : readAhead_(req.readAhead), bounds_(std::move(bounds)), length_(req.bodyLength) {
    if (length_) total_ = Shown(*length_);
    complete_ = length_ == 0u;
}

std::string_view BodyCount::ReadAhead() const {
    return length_ ? readAhead_.substr(0, std::size_t(std::min<uint64_t>(readAhead_.size(), *length_))) : readAhead_;
}

void BodyCount::Start() {
    if (bounds_.progress) bounds_.progress(StatusRewrite::AtTenPercent, 0, total_, 0);
}

void BodyCount::Report(StatusRewrite rewrite) {
    if (!bounds_.progress || !length_ || total_ == 0) return;
    // A percentage equal to the last one is not reported again; lastPercent_ starts at 0, which
    // Start has already shown.
    if (const int p = UploadPercent(total_, Shown(received_)); p != lastPercent_) {
        lastPercent_ = p;
        bounds_.progress(rewrite, p, total_, Shown(received_));
    }
}

DWORD BodyCount::Ask(std::size_t room) const {
    // Keeps a read within the announced length: with 100,000 announced and 65,536 received, a room
    // of 65,536 asks for 34,464.
    return DWORD(length_ ? std::min<uint64_t>(room, *length_ - received_) : room);
}

std::optional<BodyEnd> BodyCount::Deliver(std::string_view piece, BodySink& sink) {
    // Only the first call counts as the read-ahead, so it has to be delivered even when it is
    // empty.
    const bool readAhead = !std::exchange(readAheadDone_, true);
    // Reaching the bound is enough: with a bound of 100 and 60 received, a piece of 40 is refused
    // and one of 39 is taken.
    if (!length_ && received_ + piece.size() >= bounds_.unknownRefusedAt)
        return BodyEnd{BodyEnd::How::TooLong, received_, {}};
    if (!piece.empty()) {
        if (!sink.Take(piece)) return BodyEnd{BodyEnd::How::Stopped, received_, {}};
        // Added only after the sink took the piece, so a Stopped end does not count the refused
        // one.
        received_ += piece.size();
    }
    if (length_ && received_ >= *length_) complete_ = true;
    // The read-ahead moves the page only at its tenths; later pieces at
    // every percent.
    Report(readAhead ? StatusRewrite::AtTenPercent : StatusRewrite::Always);
    return std::nullopt;
}

std::optional<BodyEnd> BodyCount::Delivered(bool ok, DWORD size, std::error_code error, const void* data,
                                            DWORD asked, BodySink& sink) {
    if (!ok) return BodyEnd{BodyEnd::How::Broke, received_, error};
    if (size == 0) {
        // The end of a body without a length; with bytes owed, a read that
        // succeeds with nothing would spin forever: the connection is as
        // good as gone.
        if (!length_) {
            // The nullopt that follows does not mean more is to come: the caller has to look at
            // Complete after each read.
            complete_ = true;
            return std::nullopt;
        }
        return BodyEnd{BodyEnd::How::Broke, received_, error};
    }
    // A server never hands over more than was asked.
    size = std::min(size, asked);
    return Deliver(std::string_view(static_cast<const char*>(data), size), sink);
}

BodyEnd BodyCount::Finish() {
    // An empty body has no last page to write: nothing came.
    if (bounds_.progress && received_ > 0) {
        // Without a length, the bytes received serve as the total too.
        const uint32_t last = length_ ? total_ : Shown(received_);
        bounds_.progress(StatusRewrite::Final, UploadPercent(last, Shown(received_)), last, Shown(received_));
    }
    return BodyEnd{BodyEnd::How::Complete, received_, {}};
}

std::size_t BodyCount::NextRoom(std::size_t room, DWORD asked, DWORD size) const {
    if (size < asked || asked < room || room >= bounds_.largestRead) return room;
    // With 100,000 bytes owed, a full read into 65,536 doubles to 131,072 and is cut to 100,000.
    // When less than room is owed, the max below keeps the present size.
    uint64_t next = std::min<uint64_t>(uint64_t(room) * 2, bounds_.largestRead);
    if (length_) next = std::min<uint64_t>(next, *length_ - received_);
    return std::max<std::size_t>(room, std::size_t(next));
}

BodyEnd PumpBody(const Request& req, BodySink& sink, const BodyBounds& bounds) {
    EXTENSION_CONTROL_BLOCK* ecb = req.ecb;
    BodyCount count(req, bounds);
    // A missing length compares unequal to 0, so a body without one goes on to be read.
    if (count.Length() == 0u) return count.Finish();
    count.Start();
    if (std::optional<BodyEnd> end = count.Deliver(count.ReadAhead(), sink)) return *end;
    if (count.Complete()) return count.Finish();
    sink.MoreToCome();
    std::vector<unsigned char> buffer;
    try {
        buffer.resize(count.Length() ? std::size_t(std::min<uint64_t>(bounds.readSize, *count.Length()))
                                     : bounds.readSize);
    } catch (const std::bad_alloc&) {
        return BodyEnd{BodyEnd::How::NoMemory, count.Received(), {}};
    }
    while (!count.Complete()) {
        const DWORD asked = count.Ask(buffer.size());
        DWORD size = asked;
        errno = 0;
        const BOOL ok = ecb->ReadClient(ecb->ConnID, buffer.data(), &size);
        const std::error_code error = platform::LastError();
        if (std::optional<BodyEnd> end = count.Delivered(ok == TRUE, size, error, buffer.data(), asked, sink))
            return *end;
        GrowReadBuffer(buffer, count.NextRoom(buffer.size(), asked, size));
    }
    return count.Finish();
}

}  // namespace qxl
