// SPDX-License-Identifier: Apache-2.0
// How far a body has fallen behind the rate a running call must keep while
// other requests wait for one (GiveWayRate). The body earns credit with its
// bytes, at most a fixed amount ahead, and spends it at the rate for each
// second the host waits on the client; the time the extension spends between
// reads costs nothing. A burst therefore buys only a short time, and a body
// that keeps the rate never falls behind.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "host/host_limits.h"

namespace qxhost {

class BodyLag {
public:
    using Clock = std::chrono::steady_clock;

    // rate: bytes a second; credit: the most a body may be ahead; start:
    // what it has before its first bytes (the most, when not given).
    BodyLag(double rate, double credit) : BodyLag(rate, credit, credit) {}
    BodyLag(double rate, double credit, double start) : rate_(rate), cap_(credit), credit_(start) {}

    // A wait for the client's bytes begins; Behind counts it while it lasts.
    void WaitStarts(Clock::time_point now) { since_ = now; }

    // bytes arrived (possibly none) after a wait of waited, which ends a
    // wait begun with WaitStarts; complete: the client owes nothing more.
    void Record(std::uint64_t bytes, Seconds waited, bool complete) {
        since_.reset();
        credit_ = std::min(cap_, credit_ - rate_ * waited.count() + double(bytes));
        complete_ = complete;
    }

    // Bytes the body is behind the rate at now: more than 0 means behind. A
    // complete body is never behind.
    double Behind(Clock::time_point now) const {
        if (complete_) return 0;
        double credit = credit_;
        if (since_) credit -= rate_ * Seconds(now - *since_).count();
        return -credit;
    }

    // The lag a call's body is judged by while requests wait, among
    // maxCalls calls in all.
    static BodyLag ForCalls(std::size_t maxCalls) {
        const double rate = GiveWayRate(maxCalls);
        return BodyLag(rate, rate * kGiveWayCredit.count(), rate * kGiveWayStart.count());
    }

private:
    double rate_;
    double cap_;
    double credit_;
    std::optional<Clock::time_point> since_;
    bool complete_ = false;
};

}  // namespace qxhost
