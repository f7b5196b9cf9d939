// SPDX-License-Identifier: Apache-2.0
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

namespace qxl::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Resolves a host name to an IPv4 address and drives a non-blocking TCP socket as if it blocked
// with a time limit. Connect, SendAll and Receive try the system call first and wait in WaitFor
// only when it cannot finish at once. Each fixes one deadline on entry, so its retries share the
// time left instead of starting the timeout again.
struct AddrInfoFree {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

// Waits until fd is ready for events or the deadline passes. True when ready.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Rounded up, so that 0.3 ms left polls for 1 ms instead of timing out early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // poll takes a negative timeout as forever; 0 makes it look once and return.
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, int(left.count()));
        // Also true on POLLERR or POLLHUP, which poll reports unasked: the caller's next call on
        // the socket finds the error.
        if (rc > 0) return true;
        if (rc == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) return false;
    }
}

}  // namespace

std::optional<Ipv4Address> LookupIpv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &raw) != 0) return std::nullopt;
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    for (addrinfo* it = list.get(); it != nullptr; it = it->ai_next) {
        if (it->ai_family == AF_INET && it->ai_addr != nullptr) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
            return Ipv4Address{in->sin_addr.s_addr};
        }
    }
    return std::nullopt;
}

Socket Socket::Connect(Ipv4Address address, uint16_t port, Timeout timeout) {
    if (port == 0) return {};
    auto deadline = Clock::now() + timeout;
    // Non-blocking for good: every later call waits through poll with its own
    // timeout.
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {};

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = address.networkOrder;
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        // An interrupted connect carries on in the kernel, so EINTR waits for the outcome just as
        // EINPROGRESS does.
        if (errno != EINPROGRESS && errno != EINTR) return {};
        if (!WaitFor(fd.Get(), POLLOUT, deadline)) return {};
        // Writable says only that the attempt has ended; SO_ERROR says whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            return {};
        }
    }
    return Socket(std::move(fd));
}

bool Socket::SendAll(std::string_view data, Timeout timeout) {
    if (!fd_) return false;
    auto deadline = Clock::now() + timeout;
    while (!data.empty()) {
        ssize_t n = ::send(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            // send may take a part: when 4 of 10 bytes went out, the next round offers the last 6.
            data.remove_prefix(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd_.Get(), POLLOUT, deadline)) return false;
            continue;
        }
        return false;
    }
    return true;
}

ssize_t Socket::Receive(char* data, std::size_t size, Timeout timeout) {
    if (!fd_) return -1;
    auto deadline = Clock::now() + timeout;
    for (;;) {
        ssize_t n = ::recv(fd_.Get(), data, size, 0);
        // With size 0 this can be 0 too, without the peer having closed.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!WaitFor(fd_.Get(), POLLIN, deadline)) return -1;
    }
}

}  // namespace qxl::platform
