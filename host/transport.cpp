#include "host/transport.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/read.hpp>

namespace qxhost {
Transport::Transport(tcp protocol, int descriptor)
    : socket_(ioc_, protocol, descriptor), timer_(ioc_) {
    ErrorCode ignored;
    remote_ = socket_.remote_endpoint(ignored);
    local_ = socket_.local_endpoint(ignored);
    // The extension writes its pages a line at a time; waiting for
    // acknowledgements between them would stall every page.
    socket_.set_option(tcp::no_delay(true), ignored);
    // Synchronous reads return at once when nothing is waiting (ReadSome);
    // every wait goes through Run, which has a deadline.
    socket_.non_blocking(true, ignored);
}

template <typename Start>
ErrorCode Transport::Run(Seconds timeout, Start&& start, std::size_t* bytes) {
    ErrorCode result = net::error::would_block;
    std::size_t transferred = 0;
    bool timedOut = false;
    timer_.expires_after(ToClock(timeout));
    timer_.async_wait([&](ErrorCode ec) {
        if (ec) return;  // cancelled: the operation finished first
        timedOut = true;
        ErrorCode ignored;
        socket_.cancel(ignored);
    });
    start([&](ErrorCode ec, std::size_t n) {
        result = ec;
        transferred = n;
        timer_.cancel();
    });
    ioc_.restart();
    ioc_.run();
    if (timedOut && result) result = beast::error::timeout;
    if (bytes != nullptr) *bytes = transferred;
    return result;
}

ErrorCode Transport::ReadHeader(RequestParser& parser, Seconds timeout) {
    awaitingRequest_ = true;
    const ErrorCode ec = Run(timeout, [&](auto handler) {
        http::async_read_header(socket_, buffer_, parser, std::move(handler));
    });
    awaitingRequest_ = false;
    return ec;
}

ErrorCode Transport::ReadSome(net::mutable_buffer into, Seconds timeout, std::size_t& got) {
    // Bytes already waiting are taken at once, without arming the timer: a
    // large body arrives faster than it is read.
    ErrorCode ec;
    got = socket_.read_some(into, ec);
    if (ec != net::error::would_block && ec != net::error::try_again) return ec;
    got = 0;
    return Run(
        timeout, [&](auto handler) { socket_.async_read_some(into, std::move(handler)); }, &got);
}

ErrorCode Transport::Write(std::span<const net::const_buffer> buffers, Seconds timeout) {
    // What the socket takes at once is sent without arming the timer; only
    // the rest waits, with its deadline.
    ErrorCode ec;
    const std::size_t sent = net::write(socket_, buffers, ec);
    if (ec != net::error::would_block && ec != net::error::try_again) return ec;
    beast::buffers_suffix<std::span<const net::const_buffer>> rest(buffers);
    rest.consume(sent);
    return Run(timeout, [&](auto handler) { net::async_write(socket_, rest, std::move(handler)); });
}

void Transport::InterruptRequestWait() {
    net::post(ioc_, [this] {
        ErrorCode ignored;
        if (awaitingRequest_) socket_.cancel(ignored);
    });
}

void Transport::LingeringClose(Seconds linger) {
    ErrorCode ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    const auto deadline = std::chrono::steady_clock::now() + ToClock(linger);
    while (!ec) {
        const Seconds left = deadline - std::chrono::steady_clock::now();
        if (left <= Seconds::zero()) break;
        buffer_.clear();
        std::size_t n = 0;
        ec = ReadSome(buffer_.prepare(kIoBlock), left, n);
    }
    socket_.close(ec);
}

}  // namespace qxhost
