// SPDX-License-Identifier: Apache-2.0
// The listening sockets, the connection cap and the stop on SIGTERM or
// SIGINT: stop accepting, close idle connections, let running requests end.
// With --health the listeners stay open while running requests end, so that
// a balancer hears 503 there; every request that comes then is answered 503.
// SIGHUP reopens the log files and runs the hangup action.
// Everything here runs on the event loop's one thread; extension calls run
// on the call pool's threads.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/connection.h"
#include "host/host_context.h"

namespace qxhost {

class Server {
public:
    // The references outlive the server; mounts may still be filled in
    // between Listen and Run.
    Server(const HostOptions& options, const MountTable& mounts, const StaticFiles& files, HostLog& log,
           HostLog& access);
    ~Server();

    // Resolves each listen address (a host name gives every address it
    // resolves to), binds and listens on each. Throws std::runtime_error
    // naming the address and the reason ("Address already in use").
    void Listen();

    // What SIGHUP does beside reopening the logs (on the loop's thread).
    void SetOnHangup(std::function<void()> action) { onHangup_ = std::move(action); }

    // The addresses actually bound (the port chosen when 0 was asked for).
    std::vector<tcp::endpoint> Endpoints() const;

    // Serves until SIGTERM or SIGINT, then until the running requests have
    // ended, at most the shutdown timeout. True when all of them ended;
    // false when some were still running (they are then abandoned). Tells
    // the service manager READY=1 as it starts and STOPPING=1 at the stop.
    bool Run();

    // The counters --metrics serves, for sections other parts add.
    HostMetrics& Metrics() { return metrics_; }

private:
    // One listening socket, and where its next accept puts the client's
    // address (taken from the accept itself, not asked for afterwards).
    struct Listener {
        tcp::acceptor acceptor;
        tcp::endpoint peer;
        // The address connections arrive at, when the socket is bound to
        // one; a wildcard address leaves it to each connection to ask.
        std::optional<tcp::endpoint> local;
    };

    void Listen(const ListenAddress& address);
    void Accept(Listener& listener);
    void OnAccept(Listener& listener, const ErrorCode& ec, tcp::socket socket);
    void Stop(int signal);
    void Closed(ConnectionShares::Id id);
    // Closes the idle connection id to make room for one from address.
    void CloseForRoom(ConnectionShares::Id id, const std::string& address, const std::string& why);
    // Closes the listeners; connections waiting for a request close.
    void StopAccepting();
    void AwaitHangup();
    void Hangup();

    // Hands freed memory back once a burst of connections has closed.
    void TrimAfterCloses();

    // First: connections and their bodies, which count in it, may end as
    // the io_context goes.
    BodyBudget heldBodies_{kLoopBodyBudget};
    HostMetrics metrics_;
    const HostOptions& options_;
    HostLog& log_;
    net::io_context ioc_{1};
    CallGate calls_;
    CallPool pool_;
    HostContext context_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    net::signal_set signals_;
    net::signal_set hangup_;
    std::function<void()> onHangup_;
    net::steady_timer retry_;
    net::steady_timer shutdown_;
    net::steady_timer trim_;
    std::size_t mostOpen_ = 0;  // connections open at most since memory was last handed back
    bool trimArmed_ = false;
    ConnectionShares shares_;
    std::unordered_map<ConnectionShares::Id, std::weak_ptr<Connection>> connections_;
    // Accepted while stopping (--health): they do not hold the stop.
    std::unordered_set<ConnectionShares::Id> lateConnections_;
    bool accepting_ = true;
    std::shared_ptr<std::size_t> refusals_ = std::make_shared<std::size_t>(0);
    bool abandoned_ = false;
};

}  // namespace qxhost
