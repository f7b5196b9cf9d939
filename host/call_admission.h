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

    // True: the call starts now and is counted as running. False: it waits
    // in the queue.
    bool Enter(Id id, const std::string& client, Clock::time_point now);

    // The running call id ended. Returns the waiting requests that start now
    // (counted as running), oldest first.
    std::vector<Id> Leave(Id id);

    // Removes and returns the requests that have waited longer than wait.
    std::vector<Id> Expire(Clock::time_point now, Seconds wait);

    // The running calls that give way now: behind lists running calls whose
    // bodies lag behind (bytes, more than 0). The furthest behind go first,
    // one for each waiting request (oldest first) that no call already
    // giving way will make room for; a request its own client's cap holds
    // back gains only from that client's calls. Those chosen count as giving
    // way until they leave.
    std::vector<Id> ChooseGiveWay(std::vector<std::pair<Id, double>> behind);

    std::size_t Running() const { return running_.size(); }
    std::size_t Waiting() const { return queue_.size(); }
    // When the oldest waiting request began to wait; only when Waiting() > 0.
    Clock::time_point OldestSince() const { return queue_.front().since; }

private:
    struct Waiter {
        Id id;
        std::string client;
        Clock::time_point since;
    };
    struct Call {
        std::string client;
        bool givingWay = false;
    };
    bool HasRoom(const std::string& client) const;
    bool AtOwnCap(const std::string& client) const;
    void Count(Id id, const std::string& client);

    std::size_t max_;
    std::size_t perClient_;
    std::unordered_map<Id, Call> running_;
    std::unordered_map<std::string, std::size_t> byClient_;
    std::deque<Waiter> queue_;
};

}  // namespace qxhost
