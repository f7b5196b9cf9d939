// SPDX-License-Identifier: Apache-2.0
#include "host/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <csignal>
#include <stdexcept>

#include "host/client_address.h"
#include "host/process_resources.h"
#include "host/refusal.h"
#include "host/service_notice.h"

namespace qxhost {

// Accepts connections on one event loop and carries them through to an orderly stop. Listen opens
// the sockets and must come before Run, which arms the signals and the accepts and then runs the
// loop. Each accepted socket passes the connection shares and becomes a Connection, is refused, or
// takes the place of an idle one; Closed undoes the bookkeeping when it ends. Stop lets running
// requests finish within a timeout, and Run returns false if some did not. The handlers here share
// their state without locks, as they run on that loop.
Server::Server(const HostOptions& options, const MountTable& mounts, const StaticFiles& files,
               HostLog& log, HostLog& access)
    : options_(options),
      log_(log),
      calls_(ioc_, options.maxCalls, options.maxCallsPerClient),
      pool_(options.maxCalls),
      context_{options, mounts, files, log, access, calls_, pool_, heldBodies_, metrics_, {}},
      signals_(ioc_, SIGINT, SIGTERM),
      hangup_(ioc_, SIGHUP),
      retry_(ioc_),
      shutdown_(ioc_),
      trim_(ioc_),
      shares_(options.maxConnections,
              std::min(options.maxConnections, options.maxConnectionsPerClient != 0
                                                    ? options.maxConnectionsPerClient
                                                    : DefaultConnectionsPerClient(options.maxConnections))) {
    context_.shares = &shares_;
}

Server::~Server() {
    // Only after the shutdown timeout ran out with connections still open; after a complete stop
    // the pool is destroyed in the ordinary way.
    if (abandoned_) pool_.Abandon();
}

void Server::Listen() {
    for (const ListenAddress& address : options_.listen) Listen(address);
}

void Server::Listen(const ListenAddress& address) {
    // A colon in the host means an IPv6 address, which needs brackets to keep its port apart:
    // "[::1]:80".
    const std::string where = address.host.find(':') != std::string::npos
                                  ? "[" + address.host + "]:" + std::to_string(address.port)
                                  : address.host + ":" + std::to_string(address.port);
    tcp::resolver resolver(ioc_);
    ErrorCode ec;
    const auto results = resolver.resolve(address.host, std::to_string(address.port),
                                          tcp::resolver::numeric_service | tcp::resolver::passive, ec);
    if (ec) throw std::runtime_error("cannot listen on " + where + ": " + ec.message());
    // A resolver may list an endpoint more than once, and binding it a second time would fail, so
    // duplicates are left out.
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results)
        if (std::find(endpoints.begin(), endpoints.end(), entry.endpoint()) == endpoints.end())
            endpoints.push_back(entry.endpoint());
    std::uint16_t port = address.port;
    for (auto endpoint : endpoints) {
        // Port 0 on several addresses of one name: every one gets the port
        // the first got.
        endpoint.port(port);
        // Held by pointer: pending accepts refer to the listener, and its address must stay the
        // same while listeners_ grows.
        auto listener = std::make_unique<Listener>(Listener{tcp::acceptor(ioc_), {}, {}});
        tcp::acceptor* acceptor = &listener->acceptor;
        acceptor->open(endpoint.protocol(), ec);
        if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        // Restricts the socket to IPv6, so that a wildcard IPv6 listener does not collide with an
        // IPv4 one on the same port.
        if (!ec && endpoint.address().is_v6()) acceptor->set_option(net::ip::v6_only(true), ec);
        if (!ec) acceptor->bind(endpoint, ec);
        if (!ec) acceptor->listen(kListenBacklog, ec);
        if (ec) {
            // The numeric address is added to the message only when it differs from what the
            // operator wrote, as with a host name that has several addresses.
            const bool named = NumericAddress(endpoint.address()) != address.host;
            throw std::runtime_error("cannot listen on " + where +
                                     (named ? " (" + NumericAddress(endpoint.address()) + ")" : "") +
                                     ": " + ec.message());
        }
        port = acceptor->local_endpoint().port();
        // For a wildcard address local stays empty: the listener alone cannot tell which local
        // address a client reached.
        if (!endpoint.address().is_unspecified()) listener->local = acceptor->local_endpoint();
        listeners_.push_back(std::move(listener));
    }
}

std::vector<tcp::endpoint> Server::Endpoints() const {
    std::vector<tcp::endpoint> endpoints;
    for (const auto& listener : listeners_) endpoints.push_back(listener->acceptor.local_endpoint());
    return endpoints;
}

// Returns once the loop has no work left or was stopped by the shutdown timeout; false in the
// second case. The stop signal is awaited once and not again, so after it this wait no longer
// keeps the loop running.
bool Server::Run() {
    signals_.async_wait([this](const ErrorCode& ec, int signal) {
        if (!ec) Stop(signal);
    });
    AwaitHangup();
    for (auto& listener : listeners_) Accept(*listener);
    NotifyService("READY=1\nSTATUS=serving");
    ioc_.run();
    return !abandoned_;
}

void Server::AwaitHangup() {
    hangup_.async_wait([this](const ErrorCode& ec, int) {
        if (!ec) Hangup();
    });
}

// Each file is tried even if the other fails. The wait covers a single signal, so it is armed
// again at the end.
void Server::Hangup() {
    for (HostLog* file : {&log_, &context_.access})
        if (auto failure = file->Reopen())
            log_.Line("SIGHUP: cannot reopen " + file->Path() + ": " + *failure + "; writing on to the file held");
    log_.Line("SIGHUP: log files reopened");
    if (onHangup_) onHangup_();
    AwaitHangup();
}

// Starts one accept. The client's address is written to listener.peer, so a listener must not have
// two accepts pending at once.
void Server::Accept(Listener& listener) {
    listener.acceptor.async_accept(listener.peer, [this, &listener](const ErrorCode& ec, tcp::socket socket) {
        OnAccept(listener, ec, std::move(socket));
    });
}

void Server::OnAccept(Listener& listener, const ErrorCode& ec, tcp::socket socket) {
    // Closing the acceptor completes its pending accept with an error; that is part of stopping
    // and is neither logged nor retried.
    if (!accepting_) return;
    if (ec) {
        // Out of descriptors or memory: accepting again at once would spin.
        log_.Line("accept failed: " + ec.message());
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([this, &listener](const ErrorCode& wait) {
            if (!wait && accepting_) Accept(listener);
        });
        return;
    }
    // listener.peer still belongs to this client, because the next accept starts only at the end
    // of this function.
    const std::string address = NumericAddress(listener.peer.address());
    const std::string client = CallShareOf(address);
    // A front proxy's connections carry many clients: no share holds them.
    const auto& proxies = options_.proxies.addresses;
    const bool proxy = std::find(proxies.begin(), proxies.end(), address) != proxies.end();
    // Decided before a Connection exists. The verdict is to refuse or to admit, and an admission
    // may name an idle connection to close first; id 0 means none.
    const auto room = shares_.MakeRoom(client, proxy);
    const std::string why = room.limit == ConnectionShares::Room::Limit::Share
                                ? "its share of " + std::to_string(shares_.PerClient()) + " connections"
                                : std::to_string(options_.maxConnections) + " connections";
    if (room.verdict == ConnectionShares::Room::Verdict::Refuse) {
        log_.Line(address + " over " + why + ": 503");
        metrics_.Unavailable(Busy::Connections);
        Refuse(std::move(socket), refusals_);
    } else {
        if (room.close != 0) CloseForRoom(room.close, address, why);
        // The socket is moved into the connection only once it exists: if
        // anything throws before, it is closed here as it goes out of scope.
        try {
            auto connection = std::make_shared<Connection>(context_, std::move(socket), listener.peer,
                                                           listener.local, nullptr);
            const ConnectionShares::Id id = shares_.Open(client);
            connections_.emplace(id, connection);
            // Connections accepted while stopping, which happens only with a health path, are kept
            // apart so that they do not hold up the end of accepting.
            if (context_.stopping) lateConnections_.insert(id);
            metrics_.ConnectionOpened();
            mostOpen_ = std::max(mostOpen_, connections_.size());
            connection->SetShare(id);
            // Set before Start, so that a connection ending at once is already reported to Closed.
            connection->SetOnClose([this, id] { Closed(id); });
            connection->Start();
        } catch (const std::exception& e) {
            log_.Line(std::string("connection not started: ") + e.what());
        }
    }
    // Reached after a refusal or a failed start too, so one bad connection does not end accepting.
    Accept(listener);
}

// Makes place by closing the idle connection the shares chose. The map holds weak pointers, so the
// connection may be gone already; then just its share is given back.
void Server::CloseForRoom(ConnectionShares::Id id, const std::string& address, const std::string& why) {
    const auto it = connections_.find(id);
    const auto connection = it == connections_.end() ? nullptr : it->second.lock();
    if (!connection) {
        shares_.Close(id);
        return;
    }
    log_.Line(connection->Peer() + " idle connection closed for one from " + address + " (over " + why + ")");
    connection->CloseIdle();
}

// Called by each connection as it ends, with the id its share was opened under. The sets are
// updated first, because the checks below compare their sizes.
void Server::Closed(ConnectionShares::Id id) {
    shares_.Close(id);
    if (connections_.erase(id) > 0) metrics_.ConnectionClosed();
    lateConnections_.erase(id);
    // Once the connections left are all late ones, the drain is over. With 3 open of which 2 are
    // late, accepting goes on; when the third closes, 2 equals 2 and it stops.
    if (context_.stopping && accepting_ && connections_.size() == lateConnections_.size()) StopAccepting();
    // Nothing is left to wait for: cancelling the timer takes the last wait off the loop, and Run
    // can return true.
    if (context_.stopping && connections_.empty()) shutdown_.cancel();
    TrimAfterCloses();
}

void Server::TrimAfterCloses() {
    // mostOpen_ is the highest count since the last trim and is raised with each new connection,
    // so the unsigned difference cannot wrap. A peak of 500 with 100 open now counts as 400
    // closes.
    if (trimArmed_ || context_.stopping || mostOpen_ - connections_.size() < kTrimAfterCloses) return;
    trimArmed_ = true;
    // A moment later, so that one trim follows the whole burst.
    trim_.expires_after(ToClock(kTrimDelay));
    trim_.async_wait([this](const ErrorCode& ec) {
        // Cleared even when the wait was cancelled, or no later trim could be armed.
        trimArmed_ = false;
        if (ec) return;
        ReturnFreeMemory();
        // The next trim is measured from the present count, not from the old peak.
        mostOpen_ = connections_.size();
    });
}

// Begins the drain: marks the context as stopping, cancels the waits that would keep the loop
// alive, asks each connection to stop and then gives them the shutdown timeout. With a health path
// the listeners stay open meanwhile, so that it can still answer that the host is draining.
void Server::Stop(int signal) {
    log_.Line(std::string("stop: ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ", " +
              std::to_string(connections_.size()) + " connections open");
    NotifyService("STOPPING=1\nSTATUS=stopping: running requests finish");
    context_.stopping = true;
    trim_.cancel();
    // A later SIGHUP waits unseen: the loop must be free to end.
    hangup_.cancel();
    // Without a health path nobody asks while the host stops: new clients
    // are better refused at once (a front then tries another host).
    if (options_.healthPath.empty()) StopAccepting();
    // Copied: a connection that closes at once leaves the map.
    std::vector<std::shared_ptr<Connection>> open;
    for (auto& [key, weak] : connections_)
        if (auto connection = weak.lock()) open.push_back(std::move(connection));
    for (auto& connection : open) connection->Stop();
    // Drops the extra references, so that this list does not keep connections alive that have
    // ended.
    open.clear();
    // With a health path and no connection open, no later Closed would end accepting, so it is
    // done here.
    if (accepting_ && connections_.empty()) StopAccepting();
    if (connections_.empty()) return;
    shutdown_.expires_after(ToClock(options_.shutdownTimeout));
    shutdown_.async_wait([this](const ErrorCode& ec) {
        // A cancelled wait means that the last connection closed in time. Otherwise the loop is
        // stopped with connections still open, and Run reports it.
        if (ec || connections_.empty()) return;
        log_.Line("stop: " + std::to_string(connections_.size()) +
                  " connections still busy after the shutdown timeout; leaving them");
        abandoned_ = true;
        ioc_.stop();
    });
}

// Ends accepting for good. accepting_ is cleared first, so that neither the aborted accepts nor a
// Closed called from below starts this again.
void Server::StopAccepting() {
    accepting_ = false;
    ErrorCode ignored;
    for (auto& listener : listeners_) listener->acceptor.close(ignored);
    retry_.cancel();
    // Connections that came while stopping and wait for their request.
    std::vector<std::shared_ptr<Connection>> late;
    // Collected before any is stopped, because a connection that closes at once is erased from
    // lateConnections_ and would upset the loop over it.
    for (const ConnectionShares::Id key : lateConnections_)
        if (const auto it = connections_.find(key); it != connections_.end())
            if (auto connection = it->second.lock()) late.push_back(std::move(connection));
    for (auto& connection : late) connection->Stop();
}

}  // namespace qxhost
