// SPDX-License-Identifier: Apache-2.0
#include "host/refusal.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <string>

#include "host/host_limits.h"

namespace qxhost {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;

// Turns surplus connections away without blocking the event loop. Refuse creates a Refusal, whose
// Start writes a fixed 503, shuts the sending side and then reads and drops input until the client
// closes or one timer ends it all. Each pending handler holds a shared_ptr to the object, so it
// lives until the last handler is gone, and its lifetime is what the shared counter counts.
std::string RefusalText() {
    const std::string body = "Service Unavailable: too many connections, try again\n";
    return "HTTP/1.1 503 Service Unavailable\r\nServer: " + std::string(kServerSoftware) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + body;
}

class Refusal : public std::enable_shared_from_this<Refusal> {
public:
    Refusal(tcp::socket socket, std::shared_ptr<std::size_t> inFlight)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), inFlight_(std::move(inFlight)) {
        ++*inFlight_;
    }
    // Runs once no handler holds the object any more, so the slot is freed on each way out:
    // answered, failed or timed out.
    ~Refusal() { --*inFlight_; }

    void Start() {
        // Static, because the asynchronous write reads from it after Start has returned.
        static const std::string text = RefusalText();
        timer_.expires_after(ToClock(kLingerTime));
        // Cancelling the timer also runs this handler, so the socket is closed on the early ways
        // out as well. Closing it at the timeout makes a pending write or read complete with an
        // error.
        timer_.async_wait([self = shared_from_this()](ErrorCode) {
            ErrorCode ignored;
            self->socket_.close(ignored);
        });
        net::async_write(socket_, net::buffer(text), [self = shared_from_this()](ErrorCode ec, std::size_t) {
            if (ec) {
                self->timer_.cancel();
                return;
            }
            ErrorCode ignored;
            // Only the sending side ends here. Closing with unread input could reset the
            // connection and lose the 503 before the client has read it.
            self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
            self->Discard();
        });
    }

private:
    // Reads what the client still sends until it closes or the timer ends it.
    void Discard() {
        socket_.async_read_some(net::buffer(sink_), [self = shared_from_this()](ErrorCode ec, std::size_t) {
            if (ec) {
                self->timer_.cancel();
                return;
            }
            self->Discard();
        });
    }

    tcp::socket socket_;
    net::steady_timer timer_;
    std::shared_ptr<std::size_t> inFlight_;
    std::array<char, 4096> sink_{};
};

}  // namespace

void Refuse(tcp::socket socket, const std::shared_ptr<std::size_t>& inFlight) {
    if (*inFlight >= kMaxRefusalsInFlight) return;  // the socket closes as it goes out of scope
    std::make_shared<Refusal>(std::move(socket), inFlight)->Start();
}

}  // namespace qxhost
