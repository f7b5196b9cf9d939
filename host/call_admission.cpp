#include "host/call_admission.h"

#include <algorithm>

namespace qxhost {

bool CallAdmission::AtOwnCap(const std::string& client) const {
    const auto it = byClient_.find(client);
    return it != byClient_.end() && it->second >= perClient_;
}

bool CallAdmission::HasRoom(const std::string& client) const {
    return running_.size() < max_ && !AtOwnCap(client);
}

void CallAdmission::Count(Id id, const std::string& client) {
    running_.emplace(id, Call{client});
    ++byClient_[client];
}

bool CallAdmission::Enter(Id id, const std::string& client, Clock::time_point now) {
    // Waiting requests go first, unless this client's own cap is what holds
    // them: a full queue of one address must not stall everyone else.
    bool queuedAhead = false;
    for (const auto& w : queue_)
        if (HasRoom(w.client)) queuedAhead = true;
    if (!queuedAhead && HasRoom(client)) {
        Count(id, client);
        return true;
    }
    queue_.push_back({id, client, now});
    return false;
}

std::vector<CallAdmission::Id> CallAdmission::Leave(Id id) {
    const auto call = running_.find(id);
    if (call != running_.end()) {
        const auto it = byClient_.find(call->second.client);
        if (--it->second == 0) byClient_.erase(it);
        running_.erase(call);
    }
    std::vector<Id> started;
    for (auto w = queue_.begin(); w != queue_.end() && running_.size() < max_;) {
        if (!HasRoom(w->client)) {
            ++w;
            continue;
        }
        Count(w->id, w->client);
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

std::vector<CallAdmission::Id> CallAdmission::ChooseGiveWay(std::vector<std::pair<Id, double>> behind) {
    std::erase_if(behind, [this](const auto& entry) {
        const auto call = running_.find(entry.first);
        return entry.second <= 0 || call == running_.end() || call->second.givingWay;
    });
    std::stable_sort(behind.begin(), behind.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Calls already giving way make room for the oldest waiting requests.
    std::vector<const std::string*> freeing;
    for (const auto& [id, call] : running_)
        if (call.givingWay) freeing.push_back(&call.client);

    std::vector<Id> chosen;
    for (const auto& w : queue_) {
        if (behind.empty() && freeing.empty()) break;
        // A request at its own client's cap starts only when one of that
        // client's calls ends.
        const bool ownCap = AtOwnCap(w.client);
        const auto serves = [&](const std::string& client) { return !ownCap || client == w.client; };
        const auto free = std::find_if(freeing.begin(), freeing.end(),
                                       [&](const std::string* client) { return serves(*client); });
        if (free != freeing.end()) {
            freeing.erase(free);
            continue;
        }
        const auto pick = std::find_if(behind.begin(), behind.end(), [&](const auto& entry) {
            return serves(running_.at(entry.first).client);
        });
        if (pick == behind.end()) continue;
        running_.at(pick->first).givingWay = true;
        chosen.push_back(pick->first);
        behind.erase(pick);
    }
    return chosen;
}

}  // namespace qxhost
