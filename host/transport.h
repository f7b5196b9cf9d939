// A connection's socket with a deadline on every operation. Each call
// blocks the calling thread until the operation is done, failed or timed
// out: the connection thread runs its own io_context for exactly one
// operation at a time, and a timer cancels the operation at its deadline.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <span>

#include "host/host_limits.h"

namespace qxhost {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;
using RequestParser = http::request_parser<http::empty_body>;

class Transport {
public:
    // Takes over an accepted socket's descriptor.
    Transport(tcp protocol, int descriptor);
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Reads one request's header block into parser. Bytes read past it stay
    // in Buffer(). Fails with beast::error::timeout at the deadline (the
    // socket stays open, so an answer can still be sent).
    ErrorCode ReadHeader(RequestParser& parser, Seconds timeout);

    // Reads at least one and at most into.size() bytes straight into the
    // caller's memory, past Buffer() (which the caller has emptied first).
    ErrorCode ReadSome(net::mutable_buffer into, Seconds timeout, std::size_t& got);

    // Bytes received and not consumed yet.
    beast::flat_buffer& Buffer() { return buffer_; }

    // Sends all bytes of buffers.
    ErrorCode Write(std::span<const net::const_buffer> buffers, Seconds timeout);

    // Thread-safe. Ends a ReadHeader that is waiting (or the next one to
    // start) with net::error::operation_aborted; other operations go on.
    void InterruptRequestWait();

    // Stops sending, discards what the client still sends until it closes
    // or linger has passed, then closes: closing with unread input would
    // reset the connection and could destroy the answer on its way.
    void LingeringClose(Seconds linger);

    const tcp::endpoint& Remote() const { return remote_; }
    const tcp::endpoint& Local() const { return local_; }

private:
    template <typename Start>
    ErrorCode Run(Seconds timeout, Start&& start, std::size_t* bytes = nullptr);

    net::io_context ioc_;
    tcp::socket socket_;
    net::steady_timer timer_;
    beast::flat_buffer buffer_;
    tcp::endpoint remote_;
    tcp::endpoint local_;
    bool awaitingRequest_ = false;  // touched only on the connection thread
};

}  // namespace qxhost
