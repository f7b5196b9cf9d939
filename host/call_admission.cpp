// SPDX-License-Identifier: Apache-2.0
#include "host/call_admission.h"

#include <algorithm>

namespace qxhost {

// Counts the running calls in total and per client, and queues the requests that find no room.
// Enter counts a call at once or queues it, Leave frees a place and fills it from the queue
// through Start, and Expire drops waits that are over. ChooseGiveWay ties a running call to a
// waiter by forWaiter, and Leave reads that tie to offer the place to this waiter first. byClient_
// must stay the per-client tally of running_, so Count and Leave change both together.
bool CallAdmission::AtOwnCap(const std::string& client) const {
    const auto it = byClient_.find(client);
    return it != byClient_.end() && it->second >= perClient_;
}

bool CallAdmission::HasRoom(const std::string& client) const {
    return running_.size() < max_ && !AtOwnCap(client);
}

// The id must not be running already: emplace would keep the old entry while the client's tally
// still rose.
void CallAdmission::Count(Id id, const std::string& client) {
    running_.emplace(id, Call{client});
    ++byClient_[client];
}

bool CallAdmission::Enter(Id id, const std::string& client, Clock::time_point now, Body body) {
    // Waiting requests go first, unless this client's own cap is what holds
    // them: a full queue of one address must not stall everyone else.
    bool queuedAhead = false;
    for (const auto& w : queue_)
        if (HasRoom(w.client)) queuedAhead = true;
    if (!queuedAhead && HasRoom(client)) {
        Count(id, client);
        return true;
    }
    const auto arriving = [](const Waiter& w) { return w.body == Body::Arriving; };
    // A held request goes in before the first arriving one: with H1, A1, A2 waiting, H2 lands
    // between H1 and A1. The queue is therefore not sorted by time.
    const auto place = body == Body::Held ? std::find_if(queue_.begin(), queue_.end(), arriving) : queue_.end();
    queue_.insert(place, {id, client, now, body});
    return false;
}

CallAdmission::Clock::time_point CallAdmission::OldestSince() const {
    // The front need not be the oldest, since a later held request can stand before an earlier
    // arriving one, so the whole queue is searched.
    return std::min_element(queue_.begin(), queue_.end(),
                            [](const Waiter& a, const Waiter& b) { return a.since < b.since; })
        ->since;
}

std::deque<CallAdmission::Waiter>::iterator CallAdmission::Start(std::deque<Waiter>::iterator w,
                                                                 std::vector<Id>& started) {
    Count(w->id, w->client);
    started.push_back(w->id);
    return queue_.erase(w);
}

std::vector<CallAdmission::Id> CallAdmission::Leave(Id id) {
    // 0 means that no waiter is tied to the call, so no request may have 0 as its id.
    Id reserved = 0;
    const auto call = running_.find(id);
    if (call != running_.end()) {
        reserved = call->second.forWaiter;
        const auto it = byClient_.find(call->second.client);
        // An entry goes when its tally reaches 0, so the map holds only clients with running
        // calls.
        if (--it->second == 0) byClient_.erase(it);
        running_.erase(call);
    }
    std::vector<Id> started;
    // The room a call gave way with is the request's it gave way to.
    if (reserved != 0) {
        // The tied waiter may have expired or started in another place meanwhile; the room then
        // falls to the loop below.
        const auto owner = std::find_if(queue_.begin(), queue_.end(),
                                        [reserved](const Waiter& w) { return w.id == reserved; });
        if (owner != queue_.end() && HasRoom(owner->client)) Start(owner, started);
    }
    // A waiter at its own cap is passed over, not waited for. With max_ 4, three calls running and
    // A (at its cap) and B queued, B starts and the loop ends. Start erases from the deque, so the
    // loop must go on from the iterator it returns.
    for (auto w = queue_.begin(); w != queue_.end() && running_.size() < max_;)
        w = HasRoom(w->client) ? Start(w, started) : std::next(w);
    return started;
}

std::vector<CallAdmission::Id> CallAdmission::Expire(Clock::time_point now, Seconds wait) {
    std::vector<Id> expired;
    const auto limit = ToClock(wait);
    std::erase_if(queue_, [&](const Waiter& w) {
        // A wait of exactly the limit is over too, so a timer set for that very moment finds its
        // request.
        if (now - w.since < limit) return false;
        expired.push_back(w.id);
        return true;
    });
    return expired;
}

CallAdmission::GiveWay CallAdmission::ChooseGiveWay(std::vector<std::pair<Id, double>> behind,
                                                    std::size_t forArriving) {
    // Ids that are not running are dropped here, which is what lets running_.at below succeed;
    // calls already giving way are not asked twice.
    std::erase_if(behind, [this](const auto& entry) {
        const auto call = running_.find(entry.first);
        return entry.second <= 0 || call == running_.end() || call->second.givingWay;
    });
    std::stable_sort(behind.begin(), behind.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::unordered_set<Id> waiting;
    for (const auto& w : queue_) waiting.insert(w.id);
    // Calls giving way already serve their requests; those whose request
    // stopped waiting serve the next.
    std::unordered_set<Id> served;
    // These pointers hold because nothing is added to or taken from running_ in this method.
    std::vector<Call*> spare;
    for (auto& [id, call] : running_) {
        if (!call.givingWay) continue;
        if (waiting.contains(call.forWaiter))
            served.insert(call.forWaiter);
        else
            spare.push_back(&call);
    }

    GiveWay chosen;
    auto next = behind.begin();
    // With H (held) and A (arriving) queued, call 5 behind by 900 bytes and call 7 by 4000, call 7
    // gives way to H. Call 5 gives way to A if forArriving is 1, and goes on if it is 0.
    for (const auto& w : queue_) {
        if (AtOwnCap(w.client) || served.contains(w.id)) continue;
        if (!spare.empty()) {
            spare.back()->forWaiter = w.id;
            spare.pop_back();
            continue;
        }
        if (next == behind.end()) break;
        if (w.body == Body::Arriving) {
            if (chosen.forArriving == forArriving) continue;
            ++chosen.forArriving;
        }
        Call& call = running_.at(next->first);
        call.givingWay = true;
        call.forWaiter = w.id;
        chosen.calls.push_back(next->first);
        ++next;
    }
    return chosen;
}

}  // namespace qxhost
