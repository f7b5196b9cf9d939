// The listening socket, the connection limit and the stop on SIGTERM or
// SIGINT: stop accepting, wake idle connections, let running requests end.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <memory>

#include "host/host_context.h"
#include "host/workers.h"

namespace qxhost {

class Server {
public:
    // The references outlive the server; mounts may still be filled in
    // between Listen and Run.
    Server(const HostOptions& options, const MountTable& mounts, const StaticFiles& files,
           HostLog& log);

    // Binds and listens. Throws std::runtime_error naming the address and
    // the reason ("Address already in use").
    void Listen();

    // The address actually bound (the port chosen when 0 was asked for).
    tcp::endpoint Endpoint() const;

    // Accepts connections until SIGTERM or SIGINT, then waits for the
    // running ones up to the shutdown timeout. True when all of them ended;
    // false when some were still running (they are then abandoned).
    bool Run();

private:
    void Accept();
    void OnAccept(const ErrorCode& ec, tcp::socket socket);
    void Stop(int signal);

    const HostOptions& options_;
    HostLog& log_;
    std::atomic<bool> stopping_{false};
    HostContext context_;
    net::io_context ioc_;
    tcp::acceptor acceptor_;
    net::signal_set signals_;
    net::steady_timer retry_;
    Workers workers_;
    std::shared_ptr<std::size_t> refusals_ = std::make_shared<std::size_t>(0);
};

}  // namespace qxhost
