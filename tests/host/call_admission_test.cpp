#include "host/call_admission.h"

#include <gtest/gtest.h>

namespace qxhost {
namespace {

using Clock = CallAdmission::Clock;
using Ids = std::vector<CallAdmission::Id>;

TEST(CallAdmission, CapsRunningCallsInTotalAndPerClient) {
    CallAdmission gate(3, 2);
    const auto t = Clock::now();
    EXPECT_TRUE(gate.Enter(1, "a", t));
    EXPECT_TRUE(gate.Enter(2, "a", t));
    EXPECT_FALSE(gate.Enter(3, "a", t));  // a's own cap
    EXPECT_TRUE(gate.Enter(4, "b", t));   // b is not held back by a's waiting request
    EXPECT_FALSE(gate.Enter(5, "c", t));  // the total cap
    EXPECT_EQ(gate.Running(), 3u);
    EXPECT_EQ(gate.Waiting(), 2u);

    // b's call ends: the oldest waiting request that may run starts (a is
    // still at its cap, so c goes first).
    EXPECT_EQ(gate.Leave("b"), Ids{5});
    EXPECT_EQ(gate.Leave("a"), Ids{3});
    EXPECT_EQ(gate.Waiting(), 0u);
    EXPECT_EQ(gate.Running(), 3u);
    EXPECT_EQ(gate.Leave("a"), Ids{});
    EXPECT_EQ(gate.Leave("a"), Ids{});
    EXPECT_EQ(gate.Leave("c"), Ids{});
    EXPECT_EQ(gate.Running(), 0u);
}

TEST(CallAdmission, WaitingRequestsGoFirstAndExpireInOrder) {
    CallAdmission gate(1, 1);
    const auto t = Clock::now();
    EXPECT_TRUE(gate.Enter(1, "a", t));
    EXPECT_FALSE(gate.Enter(2, "b", t));
    EXPECT_FALSE(gate.Enter(3, "c", t + std::chrono::milliseconds(600)));
    EXPECT_EQ(gate.OldestSince(), t);
    EXPECT_EQ(gate.Expire(t + std::chrono::milliseconds(999), Seconds(1)), Ids{});
    EXPECT_EQ(gate.Expire(t + std::chrono::milliseconds(1000), Seconds(1)), Ids{2});
    EXPECT_EQ(gate.OldestSince(), t + std::chrono::milliseconds(600));
    // c takes the freed call; d, coming later, waits for the next.
    EXPECT_EQ(gate.Leave("a"), Ids{3});
    EXPECT_FALSE(gate.Enter(4, "d", t));
    EXPECT_EQ(gate.Leave("c"), Ids{4});
}

TEST(CallAdmission, ALeaveOfAnUnknownClientChangesNothing) {
    CallAdmission gate(1, 1);
    EXPECT_TRUE(gate.Enter(1, "a", Clock::now()));
    EXPECT_EQ(gate.Leave("nobody"), Ids{});
    EXPECT_EQ(gate.Running(), 1u);
}

}  // namespace
}  // namespace qxhost
