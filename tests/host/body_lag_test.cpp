// SPDX-License-Identifier: Apache-2.0
#include "host/body_lag.h"

#include <gtest/gtest.h>

namespace qxhost {
namespace {

using std::chrono::milliseconds;

TEST(BodyLag, WaitingSpendsCreditAndBytesEarnItUpToTheCap) {
    BodyLag lag(1000, 2000);  // 1000 bytes/s, at most 2000 bytes ahead
    const auto t = BodyLag::Clock::now();
    EXPECT_DOUBLE_EQ(lag.Behind(t), -2000);
    lag.Record(1'000'000, Seconds(0), false);  // a burst earns no more than the cap
    EXPECT_DOUBLE_EQ(lag.Behind(t), -2000);
    lag.Record(500, Seconds(3), false);  // 3000 spent, 500 earned
    EXPECT_DOUBLE_EQ(lag.Behind(t), 500);
    lag.Record(1000, Seconds(1), false);  // keeping the rate holds the place
    EXPECT_DOUBLE_EQ(lag.Behind(t), 500);
    lag.Record(0, Seconds(0.5), true);    // complete: never behind
    EXPECT_DOUBLE_EQ(lag.Behind(t), 0);
}

TEST(BodyLag, AWaitUnderWayCountsUntilItEnds) {
    BodyLag lag(1000, 2000);
    const auto t = BodyLag::Clock::now();
    lag.WaitStarts(t);
    EXPECT_DOUBLE_EQ(lag.Behind(t + milliseconds(1500)), -500);
    EXPECT_DOUBLE_EQ(lag.Behind(t + milliseconds(2500)), 500);
    // The extension's own time between reads costs nothing.
    lag.Record(100, Seconds(2.5), false);
    EXPECT_DOUBLE_EQ(lag.Behind(t + milliseconds(60'000)), 400);
}

TEST(BodyLag, HoldingEveryCallCostsTheSameWhateverTheirNumber) {
    // (calls, rate each call must keep while requests wait)
    const std::pair<std::size_t, double> cases[] = {
        {1, 24 << 20}, {8, 3 << 20}, {64, 384 << 10}, {768, 32 << 10}, {4096, 32 << 10}};
    const auto t = BodyLag::Clock::now();
    for (const auto& [calls, rate] : cases) {
        EXPECT_DOUBLE_EQ(GiveWayRate(calls), rate) << calls;
        EXPECT_GE(double(calls) * GiveWayRate(calls), kHoldEveryCall) << calls;
        // A quarter of a second of credit to start with, 2 s at most; once
        // it is spent, a body at 40,000 B/s, above the old 32 KiB/s bar, is
        // behind wherever the rate is above that.
        BodyLag lag = BodyLag::ForCalls(calls);
        EXPECT_DOUBLE_EQ(lag.Behind(t), -0.25 * rate) << calls;
        lag.Record(100 << 20, Seconds(0), false);
        EXPECT_DOUBLE_EQ(lag.Behind(t), -2 * rate) << calls;
        lag.Record(0, Seconds(2), false);
        for (int tenth = 0; tenth < 10; ++tenth) lag.Record(4'000, Seconds(0.1), false);
        EXPECT_EQ(lag.Behind(t) > 0, rate > 40'000) << calls;
    }
}

}  // namespace
}  // namespace qxhost
