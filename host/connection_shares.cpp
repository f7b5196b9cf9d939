// SPDX-License-Identifier: Apache-2.0
#include "host/connection_shares.h"

#include <algorithm>

namespace qxhost {

// Counts open connections per client and decides, when a limit is reached, whether a newcomer gets
// in and which idle connection gives way. MakeRoom only decides; Open, Idle, Busy and Close do the
// bookkeeping it reads. Each of these takes the client out of the ranking, changes its share and
// ranks it again.
std::size_t DefaultConnectionsPerClient(std::size_t maxConnections) {
    // A tenth of the total, but at least 64 or the whole total if smaller: 1000 gives 100, 200
    // gives 64, 40 gives 40.
    return std::max(maxConnections / 10, std::min<std::size_t>(maxConnections, 64));
}

ConnectionShares::Room ConnectionShares::MakeRoom(const std::string& client, bool exempt) const {
    using Verdict = Room::Verdict;
    using Limit = Room::Limit;
    const auto own = shares_.find(client);
    const std::size_t ownOpen = own == shares_.end() ? 0 : own->second.open;
    const bool ownIdle = own != shares_.end() && !own->second.idle.empty();
    if (!exempt && ownOpen >= perClient_) {
        // The front of the list has been idle longest.
        if (ownIdle) return {Verdict::Open, own->second.idle.front(), Limit::Share};
        return {Verdict::Refuse, 0, Limit::Share};
    }
    if (entries_.size() < max_) return {};
    if (ranked_.empty()) return {Verdict::Refuse, 0, Limit::Total};
    const auto& [open, busiest] = *ranked_.rbegin();
    if (ownIdle && ownOpen >= open) return {Verdict::Open, own->second.idle.front(), Limit::Total};
    // Strictly more: a client with 3 open displaces one with 4, never another with 3.
    if (open > ownOpen) return {Verdict::Open, shares_.at(busiest).idle.front(), Limit::Total};
    return {Verdict::Refuse, 0, Limit::Total};
}

void ConnectionShares::Unrank(const std::string& client, const Share& share) {
    // The set's key holds the open count, so this must run before the count or idle list changes,
    // or the old entry stays behind.
    if (!share.idle.empty()) ranked_.erase({share.open, client});
}

void ConnectionShares::Rank(const std::string& client, const Share& share) {
    if (!share.idle.empty()) ranked_.insert({share.open, client});
}

ConnectionShares::Id ConnectionShares::Open(const std::string& client) {
    const Id id = next_++;
    Share& share = shares_[client];
    Unrank(client, share);
    ++share.open;
    Entry& entry = entries_[id];
    entry.client = client;
    entry.idle = true;
    // The stored iterator lets Busy and Close unlink the id without a search.
    entry.at = share.idle.insert(share.idle.end(), id);
    Rank(client, share);
    return id;
}

void ConnectionShares::Idle(Id id) {
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.idle) return;
    Entry& entry = it->second;
    Share& share = shares_.at(entry.client);
    Unrank(entry.client, share);
    entry.idle = true;
    entry.at = share.idle.insert(share.idle.end(), id);
    Rank(entry.client, share);
}

void ConnectionShares::Busy(Id id) {
    const auto it = entries_.find(id);
    if (it == entries_.end() || !it->second.idle) return;
    Entry& entry = it->second;
    Share& share = shares_.at(entry.client);
    Unrank(entry.client, share);
    share.idle.erase(entry.at);
    entry.idle = false;
    Rank(entry.client, share);
}

void ConnectionShares::Close(Id id) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    // A copy, since erasing the entry destroys its string before Rank needs it.
    const std::string client = it->second.client;
    const auto found = shares_.find(client);
    Share& share = found->second;
    Unrank(client, share);
    if (it->second.idle) share.idle.erase(it->second.at);
    entries_.erase(it);
    if (--share.open == 0) {
        shares_.erase(found);
        return;
    }
    Rank(client, share);
}

}  // namespace qxhost
