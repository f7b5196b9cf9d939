// SPDX-License-Identifier: Apache-2.0
// IPv4 TCP client sockets with timeouts: name lookup, connect, send, receive.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace qxl::platform {

// An IPv4 address in network byte order.
struct Ipv4Address {
    uint32_t networkOrder = 0;
};

// The first IPv4 address the system resolver gives for a host name (or a
// dotted address); nullopt when it finds none.
std::optional<Ipv4Address> LookupIpv4(const std::string& host);

// One connected TCP stream. Move-only; the destructor closes it. Every call
// waits at most its timeout; a timeout counts as a failure.
class Socket {
public:
    using Timeout = std::chrono::milliseconds;

    Socket() = default;

    // Connects to address:port (port in host order). An invalid socket when no
    // socket can be made, port is 0, or the connection fails or times out.
    static Socket Connect(Ipv4Address address, uint16_t port, Timeout timeout);

    explicit operator bool() const { return static_cast<bool>(fd_); }

    // Sends every byte within timeout (for the whole text). False on error,
    // timeout or a peer that went away; never raises SIGPIPE.
    [[nodiscard]] bool SendAll(std::string_view data, Timeout timeout);

    // Receives up to size bytes: the count, 0 when the peer closed the stream,
    // -1 on error or when nothing arrived within timeout.
    [[nodiscard]] ssize_t Receive(char* data, std::size_t size, Timeout timeout);

    // Closes now; false when close reported an error.
    bool Close() { return fd_.Close(); }

private:
    explicit Socket(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};

}  // namespace qxl::platform
