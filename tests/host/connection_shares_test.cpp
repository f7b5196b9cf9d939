// SPDX-License-Identifier: Apache-2.0
#include "host/connection_shares.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qxhost {
namespace {

using Room = ConnectionShares::Room;
using Verdict = Room::Verdict;
using Limit = Room::Limit;

// The room made for client, and the connection opened in it (0: refused).
ConnectionShares::Id Arrive(ConnectionShares& shares, const std::string& client, bool exempt = false) {
    const Room room = shares.MakeRoom(client, exempt);
    if (room.verdict == Verdict::Refuse) return 0;
    if (room.close != 0) shares.Close(room.close);
    return shares.Open(client);
}

TEST(ConnectionShares, AClientAtItsShareClosesItsOwnOldestIdleConnection) {
    ConnectionShares shares(100, 2);
    const auto a1 = Arrive(shares, "a"), a2 = Arrive(shares, "a");
    // Idle longest first: a1 served a request and waits again after a2.
    shares.Busy(a1);
    shares.Idle(a1);
    Room room = shares.MakeRoom("a", false);
    EXPECT_TRUE(room.verdict == Verdict::Open);
    EXPECT_EQ(room.close, a2);
    EXPECT_EQ(room.limit, Limit::Share);
    // Every one busy: nothing may close, the newcomer is refused.
    shares.Busy(a1);
    shares.Busy(a2);
    room = shares.MakeRoom("a", false);
    EXPECT_TRUE(room.verdict == Verdict::Refuse);
    EXPECT_EQ(room.limit, Limit::Share);
    // Another client has its own share; a trusted proxy none.
    EXPECT_EQ(shares.MakeRoom("b", false).close, 0u);
    for (int i = 0; i < 5; ++i) EXPECT_NE(Arrive(shares, "proxy", true), 0u);
    EXPECT_EQ(shares.Count(), 7u);
}

TEST(ConnectionShares, WhenAllIsTakenTheBusiestClientGivesUpItsOldestIdleConnection) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, bool>> open;  // (client, busy) in order
        std::string newcomer;
        std::optional<std::size_t> closed;  // index into open; nullopt: refused
    };
    const Case cases[] = {
        {"one address holds nearly every place", {{"a", false}, {"a", false}, {"a", false}, {"b", false}}, "c", 0},
        {"busy connections are never closed", {{"a", true}, {"a", true}, {"a", false}, {"b", false}}, "c", 2},
        {"the busiest with an idle one gives it up", {{"a", true}, {"a", true}, {"a", true}, {"b", false}}, "c", 3},
        {"nothing idle: refused", {{"a", true}, {"a", true}, {"b", true}, {"b", true}}, "c", std::nullopt},
        // The newcomer's client would hold more than the one that gives up.
        {"no place taken from a smaller client", {{"a", true}, {"a", true}, {"b", false}, {"c", true}}, "a",
         std::nullopt},
        {"as busy as the busiest: its own idle one", {{"a", false}, {"a", true}, {"b", false}, {"b", true}}, "b", 2},
        {"a trusted proxy is ranked like any client", {{"p", false}, {"p", false}, {"p", false}, {"b", false}}, "c",
         0},
    };
    for (const auto& c : cases) {
        ConnectionShares shares(4, 4);
        std::vector<ConnectionShares::Id> ids;
        for (const auto& [client, busy] : c.open) {
            ids.push_back(Arrive(shares, client, client == "p"));
            if (busy) shares.Busy(ids.back());
        }
        const Room room = shares.MakeRoom(c.newcomer, false);
        EXPECT_EQ(room.limit, Limit::Total) << c.name;
        if (!c.closed) {
            EXPECT_TRUE(room.verdict == Verdict::Refuse) << c.name;
            continue;
        }
        EXPECT_TRUE(room.verdict == Verdict::Open) << c.name;
        EXPECT_EQ(room.close, ids[*c.closed]) << c.name;
    }
}

TEST(ConnectionShares, AnAttackerThatReconnectsKeepsGivingWay) {
    // One address keeps 10 idle sockets open and opens more as they close;
    // another still gets a place for each of its requests.
    ConnectionShares shares(10, 10);
    for (int i = 0; i < 10; ++i) Arrive(shares, "attacker");
    for (int round = 0; round < 20; ++round) {
        const auto legit = Arrive(shares, "legit");
        ASSERT_NE(legit, 0u) << round;
        shares.Busy(legit);
        // The attacker's next socket closes its own oldest, never the
        // legitimate request's.
        EXPECT_NE(Arrive(shares, "attacker"), 0u) << round;
        EXPECT_EQ(shares.Count(), 10u);
        shares.Close(legit);
        EXPECT_EQ(shares.Count(), 9u) << round;
        EXPECT_NE(Arrive(shares, "attacker"), 0u) << round;
    }
    // Closing what is not known, or twice, changes nothing.
    shares.Close(12345);
    EXPECT_EQ(shares.Count(), 10u);
}

TEST(ConnectionShares, DefaultShare) {
    const std::pair<std::size_t, std::size_t> cases[] = {{10000, 1000}, {1000, 100}, {300, 64}, {20, 20}, {1, 1}};
    for (const auto& [total, share] : cases) EXPECT_EQ(DefaultConnectionsPerClient(total), share) << total;
}

}  // namespace
}  // namespace qxhost
