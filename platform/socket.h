// SPDX-License-Identifier: Apache-2.0
// TCP client sockets with timeouts: name lookup (IPv6 and IPv4), connect,
// send, receive, and TLS on the same stream (OpenSSL: the peer's
// certificate chain and name always verified).
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace qxl::platform {

// An IPv6 or IPv4 address in network byte order.
struct NetAddress {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};  // the first 4 for IPv4
};

// Every address the system resolver gives for a host name (or a literal
// address), in its order of preference; empty when it finds none.
std::vector<NetAddress> LookupAddresses(const std::string& host);

// The TLS state of a stream that was turned into one.
struct TlsSession;

// One connected TCP stream. Move-only; the destructor closes it. Every call
// waits at most its timeout; a timeout counts as a failure.
class Socket {
public:
    using Timeout = std::chrono::milliseconds;

    Socket();
    ~Socket();
    Socket(Socket&&) noexcept;
    Socket& operator=(Socket&&) noexcept;

    // Connects to address:port (port in host order). An invalid socket when no
    // socket can be made, port is 0, or the connection fails or times out.
    static Socket Connect(const NetAddress& address, uint16_t port, Timeout timeout);

    explicit operator bool() const { return static_cast<bool>(fd_); }

    // Speaks TLS from here on (TLS 1.2 or later), as the client of a server
    // that must present a certificate valid for serverName under the
    // system's authorities, or those of caFile when it is not empty. The
    // reason when the handshake fails or the certificate is not trusted.
    [[nodiscard]] std::optional<std::string> StartTls(const std::string& serverName, const std::string& caFile,
                                                      Timeout timeout);
    bool Tls() const { return static_cast<bool>(tls_); }

    // Sends every byte within timeout (for the whole text). The error, when
    // one stopped it: timed_out, the peer gone (EPIPE, ECONNRESET) or
    // another; never raises SIGPIPE.
    [[nodiscard]] std::error_code SendAll(std::string_view data, Timeout timeout);

    // Receives up to size bytes: their count, 0 bytes without an error when
    // the peer closed the stream, or the error (timed_out when nothing
    // arrived within timeout).
    [[nodiscard]] IoResult Receive(char* data, std::size_t size, Timeout timeout);

    // Closes now; false when close reported an error.
    bool Close();

private:
    explicit Socket(Fd fd);
    Fd fd_;
    std::unique_ptr<TlsSession> tls_;
};

}  // namespace qxl::platform
