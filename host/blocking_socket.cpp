// SPDX-License-Identifier: Apache-2.0
#include "host/blocking_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include <array>
#include <cerrno>

namespace qxhost {

// Gives a non-blocking socket blocking reads and writes: each transfer is tried first, and only
// when it would block does Wait poll for readiness before the next try. An empty error code from
// Wait means try again; a timeout or wake-up ends the call. ReadSome keeps one deadline across its
// retries, while ReadNow returns would_block to its caller instead of waiting.
ErrorCode BlockingSocket::Wait(short events, std::chrono::steady_clock::time_point deadline, int wakeFd) {
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return beast::error::timeout;
        // Rounded up: a wait of 0.3 ms must not become a busy loop of 0 ms polls.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        std::array<pollfd, 2> fds{{{socket_.native_handle(), events, 0}, {wakeFd, POLLIN, 0}}};
        // The cap keeps the count within int. A 90 s wait polls for 60 s, gets 0, and goes round
        // again for the remaining 30 s.
        const int n = ::poll(fds.data(), wakeFd >= 0 ? 2 : 1, int(std::min<long long>(ms, 60'000)));
        // Tested first, so a wake-up wins when the socket is ready too. Without a wakeFd this
        // entry is not polled and its revents stays 0.
        if (n > 0 && fds[1].revents != 0) return net::error::operation_aborted;
        if (n > 0) return {};
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            return {err, boost::system::system_category()};
        }
    }
}

ErrorCode BlockingSocket::ReadSome(net::mutable_buffer into, Seconds maxWait, std::size_t& got,
                                   Seconds& waited, int wakeFd) {
    waited = Seconds::zero();
    const auto start = std::chrono::steady_clock::now();
    // A zero or negative maxWait still gets one read attempt before the timeout.
    const auto deadline = start + ToClock(std::max(maxWait, Seconds::zero()));
    for (;;) {
        ErrorCode ec;
        got = socket_.read_some(into, ec);
        if (ec != net::error::would_block && ec != net::error::try_again) {
            waited = std::chrono::steady_clock::now() - start;
            if (ec) got = 0;
            return ec;
        }
        if (const auto wait = Wait(POLLIN, deadline, wakeFd)) {
            got = 0;
            waited = std::chrono::steady_clock::now() - start;
            return wait;
        }
    }
}

ErrorCode BlockingSocket::ReadNow(net::mutable_buffer into, std::size_t& got) {
    ErrorCode ec;
    got = socket_.read_some(into, ec);
    if (ec) got = 0;
    return ec;
}

void BlockingSocket::ShutDown() {
    // The descriptor's own call: Asio's socket object is the loop's, and
    // shutting down touches none of its state.
    ::shutdown(socket_.native_handle(), SHUT_RDWR);
}

ErrorCode BlockingSocket::Write(std::span<const net::const_buffer> buffers, Seconds timeout) {
    beast::buffers_suffix<std::span<const net::const_buffer>> rest(buffers);
    if (delay_ != nullptr) delay_->BeforeWrite(socket_);
    while (beast::buffer_bytes(rest) > 0) {
        ErrorCode ec;
        const std::size_t sent = socket_.write_some(rest, ec);
        // A partial write drops just the bytes sent, so the next round resumes after them.
        rest.consume(sent);
        if (!ec) continue;
        if (ec != net::error::would_block && ec != net::error::try_again) return ec;
        // The deadline starts afresh at each wait, so a slow client that keeps taking bytes can
        // make the whole call outlast timeout.
        if (const auto wait = Wait(POLLOUT, std::chrono::steady_clock::now() + ToClock(timeout)))
            return wait;
    }
    return {};
}

}  // namespace qxhost
