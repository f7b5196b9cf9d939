// SPDX-License-Identifier: Apache-2.0
#include "host/body_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qxhost {

// No read is planned yet: both targets start at 0, so ReadyForCall is true until PlanLoopRead sets
// them. The whole length counts as owed from the start.
BodyStream::BodyStream(std::uint64_t length, BodyPace pace, BodyBudget& budget,
                       std::atomic<std::uint64_t>* counted, BodyLag lag)
    : length_(length),
      owed_(length),
      pace_(pace),
      budget_(budget),
      counted_(counted),
      lag_(lag) {}

BodyStream::~BodyStream() { ReleaseMore(); }

// Gives back the vector's size, not moreFilled_, because Room charges the budget for each growth.
// The fresh vector has size 0, so the destructor's call after DisarmAfterCall gives back nothing
// twice.
void BodyStream::ReleaseMore() {
    budget_.Give(more_.size());
    more_ = std::vector<unsigned char>();
}

void BodyStream::DecodeChunks(std::uint64_t maxBody) {
    decoder_.emplace(maxBody);
    length_ = 0;
    // A marker, not a count: it keeps the tests for an owed body true until the decoder reaches
    // the end and owed_ becomes 0.
    owed_ = 1;
}

ChunkedDecoder::State BodyStream::Coding() const {
    return decoder_ ? decoder_->state() : ChunkedDecoder::State::Done;
}

void BodyStream::PlanLoopRead(std::size_t readAhead, std::size_t wholeUpTo) {
    if (decoder_) {
        // The read-ahead only, whatever the body turns out to be: the
        // extension judges the head before the loop takes more of it.
        firstTarget_ = readAhead;
        moreTarget_ = 0;
        return;
    }
    // With readAhead 48 and wholeUpTo 200, a length of 100 gives targets 48 and 52. With wholeUpTo
    // 80 they are 48 and 0, and the call reads the other 52 itself.
    firstTarget_ = std::size_t(std::min<std::uint64_t>(readAhead, length_));
    moreTarget_ = length_ <= wholeUpTo ? std::size_t(length_) - firstTarget_ : 0;
}

// The target caps the starting size as well: 1000 bytes held with a target of 1500 grow to 1500,
// not 2000.
std::size_t BodyStream::NextSize(std::size_t size, std::size_t target) {
    // Doubling as bytes arrive: a head without its body costs little, and
    // no more than twice what arrived is ever allocated.
    return std::min(target, std::max(kBodyBufferStart, 2 * size));
}

net::mutable_buffer BodyStream::Grow(std::vector<unsigned char>& held, std::size_t filled,
                                     std::size_t target) {
    // Growing may move the held bytes, so a region returned earlier must be filled and reported
    // before the next one is asked for.
    if (filled == held.size()) held.resize(NextSize(held.size(), target));
    return net::buffer(held.data() + filled, std::min(held.size() - filled, kIoBlock));
}

net::mutable_buffer BodyStream::Room() {
    if (firstFilled_ < firstTarget_) return Grow(first_, firstFilled_, firstTarget_);
    if (moreFilled_ == moreTarget_) return {};
    // The budget is charged before Grow resizes, with the same NextSize, so the charge matches the
    // vector's size. On refusal the lowered target makes ReadyForCall true, while owed_ still
    // includes the missing bytes.
    if (moreFilled_ == more_.size() && !budget_.Take(NextSize(more_.size(), moreTarget_) - more_.size())) {
        // Memory for held bodies is spent: the call reads the rest.
        moreTarget_ = moreFilled_;
        return {};
    }
    return Grow(more_, moreFilled_, moreTarget_);
}

// Room hands out space from one vector at a time, so all n bytes belong to the one that the same
// test picks here.
void BodyStream::Filled(std::size_t n, Seconds waited) {
    if (firstFilled_ < firstTarget_)
        firstFilled_ += n;
    else
        moreFilled_ += n;
    Received(n, waited);
}

void BodyStream::HoldFrom(beast::flat_buffer& buffer) {
    // Bytes that Hold does not take stay in buffer, where Read finds them later.
    buffer.consume(Hold(buffer.data().data(), buffer.size()));
}

std::size_t BodyStream::Hold(const void* data, std::size_t size) {
    if (decoder_) return HoldDecoded(static_cast<const char*>(data), size);
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t taken = 0;
    while (taken < size && !ReadyForCall()) {
        const auto room = Room();
        if (room.size() == 0) break;
        const std::size_t n = std::min(room.size(), size - taken);
        std::memcpy(room.data(), bytes + taken, n);
        taken += n;
        Filled(n, Seconds::zero());
    }
    return taken;
}

std::size_t BodyStream::HoldDecoded(const char* data, std::size_t size) {
    std::size_t used = 0;
    while (used < size && decoder_->state() == ChunkedDecoder::State::More) {
        const auto room = Room();
        if (room.size() == 0) break;
        // At most room's worth of coded bytes: never more data than fits.
        const auto step = decoder_->Put({data + used, std::min(size - used, room.size())});
        used += step.used;
        // Coded bytes may carry framing only and yield no data. The fill counts are raised
        // directly, not through Filled, which would subtract from the marker in owed_ and count
        // the bytes a second time.
        if (!step.data.empty()) {
            std::memcpy(room.data(), step.data.data(), step.data.size());
            if (firstFilled_ < firstTarget_)
                firstFilled_ += step.data.size();
            else
                moreFilled_ += step.data.size();
        }
        // No progress on this input: leaving the loop keeps it from spinning on the same bytes.
        if (step.used == 0) break;
    }
    if (decoder_->state() == ChunkedDecoder::State::Done) {
        // The whole body is held: the call gets it with its length.
        endedOnLoop_ = true;
        length_ = decoder_->Size();
        owed_ = 0;
        // The end came before the plan was met, so the targets shrink to what is held and
        // ReadyForCall becomes true.
        firstTarget_ = firstFilled_;
        moreTarget_ = moreFilled_;
    }
    // Runs after owed_ is settled, so that the lag records a finished body as complete.
    Took(used, Seconds::zero());
    return used;
}

void BodyStream::Waited(Seconds waited) {
    pace_.Record(0, waited);
    std::lock_guard lock(lagMutex_);
    lag_.Record(0, waited, owed_ == 0);
}

std::vector<unsigned char> BodyStream::TakeReadAhead() {
    // Growth may have left the vector larger than what arrived; the unfilled tail is cut off
    // before the bytes are handed over.
    first_.resize(firstFilled_);
    firstFilled_ = firstTarget_ = 0;
    return std::move(first_);
}

std::size_t BodyStream::Want(std::size_t room) const {
    return std::size_t(std::min<std::uint64_t>(owed_, room));
}

// n must not exceed owed_, which is unsigned and would wrap. It is lowered before Took, which
// derives completeness from it.
void BodyStream::Received(std::size_t n, Seconds waited) {
    owed_ -= n;
    Took(n, waited);
}

void BodyStream::Took(std::size_t n, Seconds waited) {
    pace_.Record(n, waited);
    if (counted_ != nullptr) counted_->fetch_add(n, std::memory_order_relaxed);
    // Only the lag is locked, since Behind reads it from the loop while the call's thread records
    // here.
    std::lock_guard lock(lagMutex_);
    lag_.Record(n, waited, owed_ == 0);
}

ErrorCode BodyStream::Read(BlockingSocket& socket, beast::flat_buffer& buffer, void* dst,
                           std::size_t size, std::size_t& got) {
    got = 0;
    if (failure_) return failure_;
    // Tested ahead of the held bytes, so a call told to give way fails even when data is at hand.
    if (giveWay_.load()) {
        gaveWayFailed_ = true;
        return failure_ = beast::error::timeout;
    }
    if (size == 0) return {};
    // These bytes were charged to the pace, the lag and the count when they arrived, so handing
    // them out records nothing.
    if (moreRead_ < moreFilled_) {
        got = std::min(size, moreFilled_ - moreRead_);
        std::memcpy(dst, more_.data() + moreRead_, got);
        moreRead_ += got;
        return {};
    }
    if (decoder_) return ReadDecoded(socket, buffer, dst, size, got);
    if (owed_ == 0) return {};
    const std::size_t want = Want(size);
    if (buffer.size() > 0) {
        got = std::min(want, buffer.size());
        std::memcpy(dst, buffer.data().data(), got);
        buffer.consume(got);
        Received(got, Seconds::zero());
        return {};
    }
    // Straight from the socket into the caller's memory: the body is not
    // copied a second time through the connection's buffer.
    Seconds waited{0};
    const ErrorCode ec = WaitRead(socket, net::buffer(dst, want), got, waited);
    // Recorded on failure too, with no bytes: the time waited still counts, and the lag's open
    // wait is closed.
    Received(got, waited);
    return ec;
}

ErrorCode BodyStream::ReadNoWait(BlockingSocket& socket, beast::flat_buffer& buffer, void* dst,
                                 std::size_t size, std::size_t& got) {
    noWait_ = true;
    const ErrorCode ec = Read(socket, buffer, dst, size, got);
    noWait_ = false;
    return ec;
}

ErrorCode BodyStream::WaitRead(BlockingSocket& socket, net::mutable_buffer into, std::size_t& got,
                               Seconds& waited) {
    got = 0;
    if (noWait_) {
        const ErrorCode ec = socket.ReadNow(into, got);
        // Returned without being stored in failure_, so the next try can still succeed. Other
        // errors are stored and final.
        if (ec == net::error::would_block || ec == net::error::try_again) return net::error::would_block;
        return failure_ = ec;
    }
    const Seconds allowed = pace_.NextWait();
    if (allowed <= Seconds::zero()) return failure_ = beast::error::timeout;
    {
        // The lock ends before the socket wait; held across it, it would block the loop in Behind
        // for as long as the client stalls.
        std::lock_guard lock(lagMutex_);
        lag_.WaitStarts(Clock::now());
    }
    failure_ = socket.ReadSome(into, allowed, got, waited, wake_ ? wake_->Fd() : -1);
    // A wake-up by GiveWay is reported as a timeout, and gaveWayFailed_ lets TimedOut tell it from
    // a slow client.
    if (failure_ == net::error::operation_aborted && giveWay_.load()) {
        gaveWayFailed_ = true;
        failure_ = beast::error::timeout;
    }
    if (failure_) got = 0;
    return failure_;
}

ErrorCode BodyStream::ReadDecoded(BlockingSocket& socket, beast::flat_buffer& buffer, void* dst,
                                  std::size_t size, std::size_t& got) {
    // Each round checks the decoder, then decodes buffered bytes, and reads the socket only when
    // these gave nothing. It returns as soon as there is data, an end or an error.
    for (;;) {
        switch (decoder_->state()) {
            case ChunkedDecoder::State::More: break;
            case ChunkedDecoder::State::Done: owed_ = 0; return {};
            case ChunkedDecoder::State::Bad: return failure_ = boost::system::errc::make_error_code(
                                                     boost::system::errc::bad_message);
            case ChunkedDecoder::State::TooLarge: return failure_ = boost::system::errc::make_error_code(
                                                          boost::system::errc::file_too_large);
        }
        if (buffer.size() > 0) {
            // Decoded where the bytes lie, at most size of them: the data
            // among them fits dst. What follows the body's end stays.
            const auto step = decoder_->Put(
                {static_cast<const char*>(buffer.data().data()), std::min(buffer.size(), size)});
            got = step.data.size();
            if (got > 0) std::memcpy(dst, step.data.data(), got);
            buffer.consume(step.used);
            Took(step.used, Seconds::zero());
            length_ = decoder_->Size();
            if (got > 0) return {};
            // Only framing was consumed, such as a chunk's size line, so the state is checked
            // again before any wait.
            if (step.used > 0) continue;
        }
        // More coded bytes: through the buffer, which keeps what a read
        // brings beyond the body's end.
        Seconds waited{0};
        std::size_t n = 0;
        const auto room = buffer.prepare(kIoBlock);
        const ErrorCode ec = WaitRead(socket, room, n, waited);
        buffer.commit(n);
        // Charges the wait alone, even when it failed; the bytes are credited by Took once
        // decoded.
        Waited(waited);
        if (ec) return ec;
    }
}

void BodyStream::ArmForCall() {
    // Only a body still owed is ever waited on.
    if (owed_ > 0) wake_ = std::make_unique<WakeEvent>();
}

void BodyStream::DisarmAfterCall() {
    wake_.reset();
    // What the extension did not take of the held bytes is dropped.
    ReleaseMore();
    // Read must not index the released vector, and with all three at 0 it finds no held bytes.
    moreFilled_ = moreTarget_ = moreRead_ = 0;
}

double BodyStream::Behind(Clock::time_point now) const {
    std::lock_guard lock(lagMutex_);
    return lag_.Behind(now);
}

void BodyStream::GiveWay() {
    // The flag is set before the signal, so a woken WaitRead sees why it was aborted. A call that
    // is not waiting meets the flag at its next Read.
    giveWay_.store(true);
    if (wake_) wake_->Signal();
}

}  // namespace qxhost
