// SPDX-License-Identifier: Apache-2.0
// Which client connections may be open: at most a number in all and a share
// of it per client (the peer's address; an IPv6 address by its /64 network,
// as for calls), and which idle connection is closed to make room for a new
// one. A connection waiting for a request head, a new one or one kept alive,
// is idle: closing it loses no request. When every place is taken, the
// client with the most connections gives up its oldest idle one, so that one
// address holding thousands of idle sockets cannot shut everyone else out.
// Plain bookkeeping, used on the event loop's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace qxhost {

// The share of one client when none is given: a tenth of the connections,
// yet at least 64 (a few browsers behind one address) when the cap allows.
std::size_t DefaultConnectionsPerClient(std::size_t maxConnections);

class ConnectionShares {
public:
    using Id = std::uint64_t;

    ConnectionShares(std::size_t maxConnections, std::size_t perClient)
        : max_(maxConnections), perClient_(perClient) {}

    // What a new connection from a client may do.
    struct Room {
        enum class Verdict { Open, Refuse };
        enum class Limit { None, Total, Share };
        Verdict verdict = Verdict::Open;
        Id close = 0;              // the idle connection to close first (0: none)
        Limit limit = Limit::None;  // the limit that was reached
    };
    // A client at its share closes its own oldest idle connection; when
    // every place is taken, the client with the most connections that has
    // an idle one closes its oldest, unless the newcomer's client would then
    // hold more than it (its own oldest idle one closes then, if any).
    // Refused when nothing may close. exempt: the client is not held to a
    // share (a trusted proxy, whose connections carry many clients).
    Room MakeRoom(const std::string& client, bool exempt) const;

    // Counts a new connection of client, idle from now; returns its id.
    Id Open(const std::string& client);
    // The connection waits for a request head from now (it goes last among
    // its client's idle ones), or serves a request.
    void Idle(Id id);
    void Busy(Id id);
    void Close(Id id);

    std::size_t Count() const { return entries_.size(); }
    std::size_t PerClient() const { return perClient_; }

private:
    struct Share {
        std::size_t open = 0;
        std::list<Id> idle;  // idle longest first
    };
    struct Entry {
        std::string client;
        bool idle = false;
        std::list<Id>::iterator at;  // in its share's idle list, when idle
    };
    // Takes a client out of the ranking before its counts change, and puts
    // it back after: ranked_ holds the clients that have an idle connection.
    void Unrank(const std::string& client, const Share& share);
    void Rank(const std::string& client, const Share& share);

    std::size_t max_;
    std::size_t perClient_;
    Id next_ = 1;
    std::unordered_map<Id, Entry> entries_;
    std::unordered_map<std::string, Share> shares_;
    std::set<std::pair<std::size_t, std::string>> ranked_;  // (open, client), busiest last
};

}  // namespace qxhost
