// SPDX-License-Identifier: Apache-2.0
// Which requests may call their extension now: at most maxCalls at once and
// at most perClient for one client. The others wait in arrival order until a
// call ends or their wait is over; while they wait, the running calls whose
// bodies lag furthest behind are chosen to give way. Plain bookkeeping, used
// on the event loop's thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/host_limits.h"

namespace qxhost {

class CallAdmission {
public:
    using Id = std::uint64_t;
    using Clock = std::chrono::steady_clock;

    CallAdmission(std::size_t maxCalls, std::size_t perClient) : max_(maxCalls), perClient_(perClient) {}

    // Whether a request's body is all in the host's hands when it asks.
    enum class Body { Arriving, Held };

    // True: the call starts now and is counted as running. False: it waits
    // in the queue. A request whose body is held whole waits ahead of those
    // whose bodies still arrive (each group in arrival order): its call
    // waits on nobody's network and gives its thread back soonest.
    bool Enter(Id id, const std::string& client, Clock::time_point now, Body body = Body::Arriving);

    // The running call id ended. Returns the waiting requests that start now
    // (counted as running), oldest first.
    std::vector<Id> Leave(Id id);

    // Removes and returns the requests that have waited longer than wait.
    std::vector<Id> Expire(Clock::time_point now, Seconds wait);

    struct GiveWay {
        std::vector<Id> calls;        // the calls that give way now
        std::size_t forArriving = 0;  // how many for requests whose bodies still arrive
    };
    // The running calls that give way now: behind lists running calls whose
    // bodies lag behind (bytes, more than 0). The furthest behind go first,
    // one for each waiting request (in queue order) that no call already
    // giving way makes room for, and the room is that request's when the
    // call leaves; at most forArriving of them for requests whose bodies
    // still arrive. A request its own client's cap holds back waits for its
    // client's calls to end: a client cannot cycle its own slow calls.
    GiveWay ChooseGiveWay(std::vector<std::pair<Id, double>> behind, std::size_t forArriving);

    std::size_t Running() const { return running_.size(); }
    std::size_t Waiting() const { return queue_.size(); }
    // When the longest waiting request began to wait; only when Waiting() > 0.
    Clock::time_point OldestSince() const;

private:
    struct Waiter {
        Id id;
        std::string client;
        Clock::time_point since;
        Body body;
    };
    struct Call {
        std::string client;
        bool givingWay = false;
        Id forWaiter = 0;  // the waiting request it gives way to
    };
    bool HasRoom(const std::string& client) const;
    bool AtOwnCap(const std::string& client) const;
    void Count(Id id, const std::string& client);
    // Starts waiter w (counted as running) and takes it from the queue.
    std::deque<Waiter>::iterator Start(std::deque<Waiter>::iterator w, std::vector<Id>& started);

    std::size_t max_;
    std::size_t perClient_;
    std::unordered_map<Id, Call> running_;
    std::unordered_map<std::string, std::size_t> byClient_;
    std::deque<Waiter> queue_;
};

}  // namespace qxhost
