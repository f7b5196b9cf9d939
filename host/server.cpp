#include "host/server.h"

#include <csignal>
#include <stdexcept>

#include "host/refusal.h"

namespace qxhost {

Server::Server(const HostOptions& options, const MountTable& mounts, const StaticFiles& files,
               HostLog& log)
    : options_(options),
      log_(log),
      context_{options, mounts, files, log, stopping_},
      acceptor_(ioc_),
      signals_(ioc_, SIGINT, SIGTERM),
      retry_(ioc_),
      workers_(options.maxConnections) {}

void Server::Listen() {
    const tcp::endpoint endpoint(net::ip::make_address(options_.listenHost), options_.listenPort);
    ErrorCode ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(kListenBacklog, ec);
    if (ec) {
        const std::string where = endpoint.address().is_v6()
                                      ? "[" + options_.listenHost + "]:" + std::to_string(options_.listenPort)
                                      : options_.listenHost + ":" + std::to_string(options_.listenPort);
        throw std::runtime_error("cannot listen on " + where + ": " + ec.message());
    }
}

tcp::endpoint Server::Endpoint() const { return acceptor_.local_endpoint(); }

bool Server::Run() {
    signals_.async_wait([this](const ErrorCode& ec, int signal) {
        if (!ec) Stop(signal);
    });
    Accept();
    ioc_.run();
    const bool clean = workers_.WaitIdle(options_.shutdownTimeout);
    if (!clean) {
        log_.Line("stop: " + std::to_string(workers_.Running()) +
                  " connections still busy after the shutdown timeout; leaving them");
        workers_.Abandon();
    }
    return clean;
}

void Server::Accept() {
    acceptor_.async_accept([this](const ErrorCode& ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
}

void Server::OnAccept(const ErrorCode& ec, tcp::socket socket) {
    if (stopping_) return;
    if (ec) {
        // Out of descriptors or memory: accepting again at once would spin.
        log_.Line("accept failed: " + ec.message());
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([this](const ErrorCode& wait) {
            if (!wait && !stopping_) Accept();
        });
        return;
    }
    if (!workers_.HasRoom()) {
        ErrorCode ignored;
        const auto peer = socket.remote_endpoint(ignored);
        log_.Line(peer.address().to_string() + " over " + std::to_string(options_.maxConnections) +
                  " connections: 503");
        Refuse(std::move(socket), refusals_);
    } else {
        try {
            const auto protocol = socket.local_endpoint().protocol();
            workers_.Start(std::make_shared<Connection>(context_, protocol, socket.release()));
        } catch (const std::exception& e) {
            log_.Line(std::string("connection not started: ") + e.what());
        }
    }
    Accept();
}

void Server::Stop(int signal) {
    log_.Line(std::string("stop: ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ", " +
              std::to_string(workers_.Running()) + " connections open");
    stopping_ = true;
    ErrorCode ignored;
    acceptor_.close(ignored);
    retry_.cancel();
    workers_.InterruptAll();
}

}  // namespace qxhost
