// SPDX-License-Identifier: Apache-2.0
#include "host/body_pace.h"

#include <gtest/gtest.h>

namespace qxhost {
namespace {

TEST(BodyPace, GraceThenBytesPayForWaiting) {
    BodyPace pace(1024, Seconds(10), Seconds(30));
    EXPECT_DOUBLE_EQ(pace.NextWait().count(), 10);  // the grace, below the idle timeout
    pace.Record(0, Seconds(4));
    EXPECT_DOUBLE_EQ(pace.NextWait().count(), 6);
    pace.Record(2048, Seconds(1));  // two seconds earned, one spent
    EXPECT_DOUBLE_EQ(pace.NextWait().count(), 7);
    pace.Record(1, Seconds(7));     // a byte now and then does not keep it alive
    EXPECT_LE(pace.NextWait().count(), 0.001);
    EXPECT_TRUE(pace.RateLimited());
    EXPECT_EQ(pace.Received(), 2049u);
}

TEST(BodyPace, FastBodiesAreCappedByTheIdleTimeout) {
    BodyPace pace(1024, Seconds(10), Seconds(30));
    pace.Record(100 << 20, Seconds(1));  // 100 MiB quickly: lots of time earned
    EXPECT_DOUBLE_EQ(pace.NextWait().count(), 30);
    EXPECT_FALSE(pace.RateLimited());
}

TEST(BodyPace, TimeNotSpentWaitingIsNotCharged) {
    // Bytes already waiting in the socket cost no time, however slowly the
    // extension asks for them.
    BodyPace pace(1024, Seconds(10), Seconds(30));
    for (int i = 0; i < 1000; ++i) pace.Record(16, Seconds::zero());
    EXPECT_DOUBLE_EQ(pace.NextWait().count(), 10 + 16000.0 / 1024);
}

TEST(BodyPace, NoRateMeansOnlyTheIdleTimeout) {
    BodyPace pace(0, Seconds(10), Seconds(30));
    pace.Record(0, Seconds(1000));
    EXPECT_DOUBLE_EQ(pace.NextWait().count(), 30);
    EXPECT_FALSE(pace.RateLimited());
}

}  // namespace
}  // namespace qxhost
