// SPDX-License-Identifier: Apache-2.0
#include "host/call_admission.h"

#include <gtest/gtest.h>

namespace qxhost {
namespace {

using Clock = CallAdmission::Clock;
using Ids = std::vector<CallAdmission::Id>;

// The calls chosen to give way, with no limit for bodies still arriving.
Ids Choose(CallAdmission& gate, std::vector<std::pair<CallAdmission::Id, double>> behind) {
    return gate.ChooseGiveWay(std::move(behind), 100).calls;
}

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

TEST(CallAdmission, RequestsWithTheirBodyHeldWaitAheadOfBodiesStillArriving) {
    using Body = CallAdmission::Body;
    CallAdmission gate(1, 1);
    const auto t = Clock::now();
    const auto ms = [t](int n) { return t + std::chrono::milliseconds(n); };
    EXPECT_TRUE(gate.Enter(1, "a", t));
    EXPECT_FALSE(gate.Enter(2, "b", ms(1), Body::Arriving));
    EXPECT_FALSE(gate.Enter(3, "c", ms(2), Body::Held));
    EXPECT_FALSE(gate.Enter(4, "d", ms(3), Body::Arriving));
    EXPECT_FALSE(gate.Enter(5, "e", ms(4), Body::Held));
    EXPECT_EQ(gate.OldestSince(), ms(1));  // the expiry still goes by waiting time
    EXPECT_EQ(gate.Leave(1), Ids{3});
    EXPECT_EQ(gate.Leave(3), Ids{5});
    EXPECT_EQ(gate.Leave(5), Ids{2});
    EXPECT_EQ(gate.Leave(2), Ids{4});
}

TEST(CallAdmission, BodiesStillArrivingAreGivenWayToAtTheGivenPace) {
    using Body = CallAdmission::Body;
    CallAdmission gate(3, 3);
    const auto t = Clock::now();
    for (CallAdmission::Id id = 1; id <= 3; ++id) EXPECT_TRUE(gate.Enter(id, "slow", t));
    EXPECT_FALSE(gate.Enter(4, "b", t, Body::Arriving));
    EXPECT_FALSE(gate.Enter(5, "c", t, Body::Arriving));
    EXPECT_FALSE(gate.Enter(6, "d", t, Body::Held));
    const std::vector<std::pair<CallAdmission::Id, double>> behind{{1, 300}, {2, 200}, {3, 100}};
    const auto first = gate.ChooseGiveWay(behind, 1);
    EXPECT_EQ(first.calls, (Ids{1, 2}));  // for 6 (held: at once) and for 4
    EXPECT_EQ(first.forArriving, 1u);
    const auto none = gate.ChooseGiveWay(behind, 0);
    EXPECT_EQ(none.calls, Ids{});
    const auto next = gate.ChooseGiveWay(behind, 1);
    EXPECT_EQ(next.calls, Ids{3});  // for 5, a moment later
    EXPECT_EQ(gate.Leave(1), Ids{6});
    EXPECT_EQ(gate.Leave(3), Ids{5});
    EXPECT_EQ(gate.Leave(2), Ids{4});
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
    EXPECT_EQ(Choose(gate, {{1, 100}, {3, 500}}), Ids{});
    EXPECT_FALSE(gate.Enter(4, "c", t));
    EXPECT_FALSE(gate.Enter(5, "d", t));
    // 2 keeps up (0 or less), 99 is not running.
    EXPECT_EQ(Choose(gate, {{1, 100}, {2, -5}, {3, 500}, {99, 900}}), (Ids{3, 1}));
    // Both are giving way already: one for each waiting request, no more.
    EXPECT_EQ(Choose(gate, {{1, 200}, {2, 50}, {3, 600}}), Ids{});
    EXPECT_EQ(gate.Leave(3), Ids{4});
    EXPECT_EQ(Choose(gate, {{2, 50}}), Ids{});  // 1, still leaving, will make room for 5
    EXPECT_EQ(gate.Leave(1), Ids{5});
    // A new waiting request: 2 has fallen behind now, and only 2.
    EXPECT_FALSE(gate.Enter(6, "e", t));
    EXPECT_EQ(Choose(gate, {{2, 50}, {4, 0}}), Ids{2});
}

TEST(CallAdmission, TheRoomGivenUpGoesToTheRequestItWasGivenUpFor) {
    CallAdmission gate(2, 1);
    const auto t = Clock::now();
    EXPECT_TRUE(gate.Enter(1, "a", t));
    EXPECT_TRUE(gate.Enter(2, "b", t));
    EXPECT_FALSE(gate.Enter(3, "a", t));  // held by a's own cap: makes nobody give way
    EXPECT_EQ(Choose(gate, {{1, 900}}), Ids{});
    EXPECT_FALSE(gate.Enter(4, "c", t));
    EXPECT_EQ(Choose(gate, {{1, 100}, {2, 50}}), Ids{1});
    // a's older request has room now, but the room is c's.
    EXPECT_EQ(gate.Leave(1), Ids{4});
    EXPECT_EQ(gate.Leave(2), Ids{3});
}

TEST(CallAdmission, ACallGivingWayForARequestThatStoppedWaitingServesTheNext) {
    CallAdmission gate(1, 1);
    const auto t = Clock::now();
    EXPECT_TRUE(gate.Enter(1, "a", t));
    EXPECT_FALSE(gate.Enter(2, "b", t));
    EXPECT_EQ(Choose(gate, {{1, 100}}), Ids{1});
    EXPECT_EQ(gate.Expire(t + std::chrono::seconds(1), Seconds(1)), Ids{2});
    EXPECT_FALSE(gate.Enter(3, "c", t + std::chrono::seconds(1)));
    EXPECT_EQ(Choose(gate, {{1, 200}}), Ids{});  // 1 leaves for 3 now
    EXPECT_EQ(gate.Leave(1), Ids{3});
}

}  // namespace
}  // namespace qxhost
