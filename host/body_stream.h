// SPDX-License-Identifier: Apache-2.0
// One request body from its head to its last byte: the one count of bytes
// the client still owes, the pace it must keep, the bytes read on the event
// loop before the extension's call, and the event that ends the call's wait
// when it must give way to waiting requests. The loop uses it before and
// after the call, the call's thread during the call, never both at once;
// only Behind and GiveWay are the loop's while the call runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/blocking_socket.h"
#include "host/body_budget.h"
#include "host/body_lag.h"
#include "host/body_pace.h"
#include "host/chunked_decoder.h"
#include "host/net.h"
#include "host/wake_event.h"

namespace qxhost {

class BodyStream {
public:
    using Clock = std::chrono::steady_clock;

    // budget outlives the stream, which is destroyed on the loop's thread;
    // so does counted, when given, to which every body byte taken from the
    // client is added (any thread). lag: the rate its call must keep while
    // requests wait.
    BodyStream(std::uint64_t length, BodyPace pace, BodyBudget& budget,
               std::atomic<std::uint64_t>* counted = nullptr,
               BodyLag lag = BodyLag::ForCalls(kDefaultMaxCalls));
    ~BodyStream();
    BodyStream(const BodyStream&) = delete;
    BodyStream& operator=(const BodyStream&) = delete;

    std::uint64_t Length() const { return length_; }
    // Bytes the client has not sent yet (not in the connection's buffer
    // either); for a body without a length 1 until its end has come.
    std::uint64_t Owed() const { return owed_; }

    // ---- A body without a length (chunked), decoded as it comes: on the
    // loop into the held bytes, during the call into the extension's reads.
    // At most maxBody bytes of data; set before PlanLoopRead.
    void DecodeChunks(std::uint64_t maxBody);
    bool Chunked() const { return decoder_.has_value(); }
    // The coding's state: More while the body goes on, Done once its end
    // came (Length() is then its length), Bad or TooLarge when it failed.
    ChunkedDecoder::State Coding() const;
    // A body without a length whose end came before the call: the
    // extension can be told its length.
    bool EndedBeforeCall() const { return endedOnLoop_; }
    const BodyPace& Pace() const { return pace_; }

    // ---- On the loop, before the call.
    // Sets what is read before the call: the whole body when it is at most
    // wholeUpTo bytes, else the first readAhead bytes (a body without a
    // length: readAhead bytes, or fewer when it ends there). The control
    // block gets at most readAhead of them.
    void PlanLoopRead(std::size_t readAhead, std::size_t wholeUpTo);
    // Bytes the loop means to read before the call.
    std::size_t LoopTarget() const { return firstTarget_ + moreTarget_; }
    // True once they are held (or as many as the budget allowed).
    bool ReadyForCall() const { return firstFilled_ == firstTarget_ && moreFilled_ == moreTarget_; }
    // Moves body bytes that came with the head from buffer into the held bytes.
    void HoldFrom(beast::flat_buffer& buffer);
    // Room for the next bytes, grown for them; empty once ReadyForCall (the
    // budget spent counts as ready).
    net::mutable_buffer Room();
    // n bytes arrived in Room after a wait of waited.
    void Filled(std::size_t n, Seconds waited);
    // Copies up to size bytes just read from the client into the held
    // bytes, as far as the plan and the budget go (decoded, for a body
    // without a length); returns how many it took.
    std::size_t Hold(const void* data, std::size_t size);
    // Bytes the loop still means to read before the call: a read asks for
    // no more, so that it never takes bytes the plan has no room for.
    std::size_t LoopWant() const {
        return (firstTarget_ - firstFilled_) + (moreTarget_ - moreFilled_);
    }
    // The loop waited this long for the client's next bytes (they count
    // when held): the pace and the lag see the wait.
    void Waited(Seconds waited);
    // The control block's bytes (cbAvailable, lpbData), once.
    std::vector<unsigned char> TakeReadAhead();

    // ---- On the call's thread.
    // Copies up to size body bytes to dst and sets got: held bytes first,
    // then buffer, then the socket, never past the body's end (a pipelined
    // next request stays in buffer). While bytes are owed it waits until at
    // least one arrives, within the pace; got is 0 only when the body is
    // complete (or size is 0). A body without a length is decoded from
    // buffer and the socket; got 0 is its end. An error (end of stream,
    // timeout, reset, the call giving way: timeout; a broken coding:
    // bad_message; past the cap: file_too_large) is final: later calls
    // return it at once.
    ErrorCode Read(BlockingSocket& socket, beast::flat_buffer& buffer, void* dst, std::size_t size,
                   std::size_t& got);

    // ---- On the loop, for a call's asynchronous read.
    // As Read, but never waits: net::error::would_block (not final) when
    // no byte is there yet; the loop waits for the socket (Waited) and
    // tries again.
    ErrorCode ReadNoWait(BlockingSocket& socket, beast::flat_buffer& buffer, void* dst, std::size_t size,
                         std::size_t& got);
    // The loop's wait for the next bytes failed (timeout: too slow or
    // stalled): final, as in Read.
    void Fail(ErrorCode why) { failure_ = why; }

    // ---- On the loop, after the call.
    // The body bytes a read of room bytes may take.
    std::size_t Want(std::size_t room) const;
    // n bytes (possibly none) were taken from the client after a wait of
    // waited, and dropped (draining).
    void Received(std::size_t n, Seconds waited);

    // ---- Giving way.
    // Before the call starts (loop): GiveWay can then end a wait under way.
    void ArmForCall();
    // After the call returned (loop).
    void DisarmAfterCall();
    // Bytes the body is behind the rate a call must keep while others wait
    // (more than 0: behind). Any thread.
    double Behind(Clock::time_point now) const;
    // Makes the call's body reads fail now (loop, while the call runs).
    void GiveWay();
    // True when a body read failed because the call gave way.
    bool GaveWay() const { return gaveWayFailed_; }
    // True when a body read failed because the client was too slow or
    // stalled (not because the call gave way).
    bool TimedOut() const { return failure_ == beast::error::timeout && !gaveWayFailed_; }

private:
    // The size held grows to next, at most target.
    static std::size_t NextSize(std::size_t size, std::size_t target);
    // Grows held to take bytes up to target (from filled), kIoBlock at a
    // time at most; returns where they go.
    static net::mutable_buffer Grow(std::vector<unsigned char>& held, std::size_t filled,
                                    std::size_t target);
    void ReleaseMore();
    // n bytes were taken from the client after a wait of waited: the pace,
    // the lag and the count see them.
    void Took(std::size_t n, Seconds waited);
    // Decodes what data holds into the held bytes; returns the bytes taken.
    std::size_t HoldDecoded(const char* data, std::size_t size);
    // Read's part for a body without a length.
    ErrorCode ReadDecoded(BlockingSocket& socket, beast::flat_buffer& buffer, void* dst, std::size_t size,
                          std::size_t& got);
    // The wait of a read on the call's thread, with the give-way rule.
    ErrorCode WaitRead(BlockingSocket& socket, net::mutable_buffer into, std::size_t& got, Seconds& waited);

    std::uint64_t length_;
    std::uint64_t owed_;
    BodyPace pace_;
    BodyBudget& budget_;
    std::atomic<std::uint64_t>* counted_;

    std::optional<ChunkedDecoder> decoder_;
    bool endedOnLoop_ = false;

    // Held on the loop: the control block's bytes, then those beyond.
    std::vector<unsigned char> first_;
    std::size_t firstFilled_ = 0;
    std::size_t firstTarget_ = 0;
    std::vector<unsigned char> more_;  // its size is counted in budget_
    std::size_t moreFilled_ = 0;
    std::size_t moreTarget_ = 0;
    std::size_t moreRead_ = 0;  // handed to the extension

    mutable std::mutex lagMutex_;
    BodyLag lag_;

    std::unique_ptr<WakeEvent> wake_;
    std::atomic<bool> giveWay_{false};
    bool gaveWayFailed_ = false;
    ErrorCode failure_;
    bool noWait_ = false;  // ReadNoWait's read under way
};

}  // namespace qxhost
