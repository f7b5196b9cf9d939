// Which requests may call their extension now: at most maxCalls at once and
// at most perClient for one client address. The others wait in arrival
// order until a call ends or their wait is over. Plain bookkeeping, used on
// the event loop's thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/host_limits.h"

namespace qxhost {

class CallAdmission {
public:
    using Id = std::uint64_t;
    using Clock = std::chrono::steady_clock;

    CallAdmission(std::size_t maxCalls, std::size_t perClient) : max_(maxCalls), perClient_(perClient) {}

    // True: the call starts now and is counted. False: it waits in the queue.
    bool Enter(Id id, const std::string& client, Clock::time_point now);

    // A running call of client ended. Returns the waiting requests that start
    // now (counted as running), oldest first.
    std::vector<Id> Leave(const std::string& client);

    // Removes and returns the requests that have waited longer than wait.
    std::vector<Id> Expire(Clock::time_point now, Seconds wait);

    std::size_t Running() const { return running_; }
    std::size_t Waiting() const { return queue_.size(); }
    // When the oldest waiting request began to wait; only when Waiting() > 0.
    Clock::time_point OldestSince() const { return queue_.front().since; }

private:
    struct Waiter {
        Id id;
        std::string client;
        Clock::time_point since;
    };
    bool HasRoom(const std::string& client) const;
    void Count(const std::string& client);

    std::size_t max_;
    std::size_t perClient_;
    std::size_t running_ = 0;
    std::unordered_map<std::string, std::size_t> byClient_;
    std::deque<Waiter> queue_;
};

}  // namespace qxhost
