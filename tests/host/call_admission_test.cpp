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
    EXPECT_EQ(gate.Leave(4), Ids{5});
    EXPECT_EQ(gate.Leave(1), Ids{3});
    EXPECT_EQ(gate.Waiting(), 0u);
    EXPECT_EQ(gate.Running(), 3u);
    EXPECT_EQ(gate.Leave(2), Ids{});
    EXPECT_EQ(gate.Leave(3), Ids{});
    EXPECT_EQ(gate.Leave(5), Ids{});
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
    EXPECT_EQ(gate.Leave(1), Ids{3});
    EXPECT_FALSE(gate.Enter(4, "d", t));
    EXPECT_EQ(gate.Leave(3), Ids{4});
}

TEST(CallAdmission, ALeaveOfAnUnknownCallChangesNothing) {
    CallAdmission gate(1, 1);
    EXPECT_TRUE(gate.Enter(1, "a", Clock::now()));
    EXPECT_EQ(gate.Leave(99), Ids{});
    EXPECT_EQ(gate.Running(), 1u);
}

TEST(CallAdmission, TheFurthestBehindGiveWayOnePerWaitingRequest) {
    CallAdmission gate(3, 2);
    const auto t = Clock::now();
    EXPECT_TRUE(gate.Enter(1, "a", t));
    EXPECT_TRUE(gate.Enter(2, "a", t));
    EXPECT_TRUE(gate.Enter(3, "b", t));
    // Nobody waits: nobody gives way, however slow.
    EXPECT_EQ(gate.ChooseGiveWay({{1, 100}, {3, 500}}), Ids{});
    EXPECT_FALSE(gate.Enter(4, "c", t));
    EXPECT_FALSE(gate.Enter(5, "d", t));
    // 2 keeps up (0 or less), 99 is not running.
    EXPECT_EQ(gate.ChooseGiveWay({{1, 100}, {2, -5}, {3, 500}, {99, 900}}), (Ids{3, 1}));
    // Both are giving way already: one for each waiting request, no more.
    EXPECT_EQ(gate.ChooseGiveWay({{1, 200}, {2, 50}, {3, 600}}), Ids{});
    EXPECT_EQ(gate.Leave(3), Ids{4});
    EXPECT_EQ(gate.ChooseGiveWay({{2, 50}}), Ids{});  // 1, still leaving, will make room for 5
    EXPECT_EQ(gate.Leave(1), Ids{5});
    // A new waiting request: 2 has fallen behind now, and only 2.
    EXPECT_FALSE(gate.Enter(6, "e", t));
    EXPECT_EQ(gate.ChooseGiveWay({{2, 50}, {4, 0}}), Ids{2});
}

TEST(CallAdmission, ARequestHeldByItsOwnCapGainsOnlyFromItsClientsCalls) {
    CallAdmission gate(4, 2);
    const auto t = Clock::now();
    EXPECT_TRUE(gate.Enter(1, "a", t));
    EXPECT_TRUE(gate.Enter(2, "a", t));
    EXPECT_TRUE(gate.Enter(3, "b", t));
    EXPECT_FALSE(gate.Enter(4, "a", t));  // a's cap, with a call free
    EXPECT_EQ(gate.ChooseGiveWay({{3, 900}}), Ids{});
    EXPECT_EQ(gate.ChooseGiveWay({{3, 900}, {2, 10}}), Ids{2});
    EXPECT_EQ(gate.Leave(2), Ids{4});
}

}  // namespace
}  // namespace qxhost
