#include "host/call_admission.h"

#include <algorithm>

namespace qxhost {

bool CallAdmission::HasRoom(const std::string& client) const {
    if (running_ >= max_) return false;
    const auto it = byClient_.find(client);
    return it == byClient_.end() || it->second < perClient_;
}

void CallAdmission::Count(const std::string& client) {
    ++running_;
    ++byClient_[client];
}

bool CallAdmission::Enter(Id id, const std::string& client, Clock::time_point now) {
    // Waiting requests go first, unless this client's own cap is what holds
    // them: a full queue of one address must not stall everyone else.
    bool queuedAhead = false;
    for (const auto& w : queue_)
        if (HasRoom(w.client)) queuedAhead = true;
    if (!queuedAhead && HasRoom(client)) {
        Count(client);
        return true;
    }
    queue_.push_back({id, client, now});
    return false;
}

std::vector<CallAdmission::Id> CallAdmission::Leave(const std::string& client) {
    const auto it = byClient_.find(client);
    if (it != byClient_.end()) {
        if (--it->second == 0) byClient_.erase(it);
        --running_;
    }
    std::vector<Id> started;
    for (auto w = queue_.begin(); w != queue_.end() && running_ < max_;) {
        if (!HasRoom(w->client)) {
            ++w;
            continue;
        }
        Count(w->client);
        started.push_back(w->id);
        w = queue_.erase(w);
    }
    return started;
}

std::vector<CallAdmission::Id> CallAdmission::Expire(Clock::time_point now, Seconds wait) {
    std::vector<Id> expired;
    const auto limit = ToClock(wait);
    std::erase_if(queue_, [&](const Waiter& w) {
        if (now - w.since < limit) return false;
        expired.push_back(w.id);
        return true;
    });
    return expired;
}

}  // namespace qxhost
