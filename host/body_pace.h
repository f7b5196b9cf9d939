// SPDX-License-Identifier: Apache-2.0
// How long the host still waits for body bytes. A client is charged only for
// the time the host actually waited on it (not for the time an extension
// spends between reads): after a grace period, each wait may last only as
// long as the bytes received so far pay for at the minimum rate, and never
// longer than the idle timeout.
#pragma once

#include <algorithm>
#include <cstdint>

#include "host/host_limits.h"

namespace qxhost {

class BodyPace {
public:
    // minRate <= 0: no rate, only the idle timeout.
    BodyPace(double minRate, Seconds grace, Seconds idle) : minRate_(minRate), grace_(grace), idle_(idle) {}

    // Longest wait allowed now; zero or less means the client is too slow.
    Seconds NextWait() const {
        if (minRate_ <= 0) return idle_;
        const Seconds earned = grace_ + Seconds(double(received_) / minRate_) - waited_;
        return std::min(idle_, earned);
    }

    // Records bytes that arrived and the time spent waiting for them.
    void Record(std::uint64_t bytes, Seconds waited) {
        received_ += bytes;
        waited_ += waited;
    }

    // True when a wait ended by its deadline was cut by the rate (not the
    // idle timeout): the log says which.
    bool RateLimited() const { return minRate_ > 0 && NextWait() < idle_; }

    std::uint64_t Received() const { return received_; }

private:
    double minRate_;
    Seconds grace_;
    Seconds idle_;
    std::uint64_t received_ = 0;
    Seconds waited_{0};
};

}  // namespace qxhost
