// SPDX-License-Identifier: Apache-2.0
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace qxl::platform {

// Opens a client TCP stream, optionally turns it into TLS, and moves bytes over it under a
// deadline for each call. LookupAddresses gives addresses for Connect, whose non-blocking socket
// StartTls may then upgrade. SendAll and Receive choose the TLS or plain path by whether tls_ is
// set. Each tries its operation first and waits in poll, through WaitFor or WaitForTls, only when
// it cannot proceed. The session borrows the descriptor from fd_, so it must be released before
// the descriptor closes.
struct TlsSession {
    TlsSession() = default;
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;
    ~TlsSession() {
        if (ssl != nullptr) SSL_free(ssl);
        if (context != nullptr) SSL_CTX_free(context);
    }
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
};

namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoFree {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

// Waits until fd is ready for events: no error, timed_out when the
// deadline passes first, or the error of poll.
std::error_code WaitFor(int fd, short events, Clock::time_point deadline) {
    // The time left is recomputed on each turn, so signals that interrupt poll cannot stretch the
    // deadline.
    for (;;) {
        // Rounded up, since a wait cut short would report a timeout early: 1.5 ms left polls for 2
        // ms, not 1.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // A negative timeout would make poll wait forever. Zero still polls once, so a descriptor
        // that is already ready counts even after the deadline.
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, int(left.count()));
        // Also reached for POLLERR or POLLHUP; the caller's next operation on the socket finds the
        // actual error.
        if (rc > 0) return {};
        if (rc == 0) return std::make_error_code(std::errc::timed_out);
        if (errno != EINTR) return LastError();
    }
}

// After an SSL call that did not complete: waits for what it wants; an
// error when it failed for good (io_error for TLS itself) or the deadline
// passed.
std::error_code WaitForTls(int fd, SSL* ssl, int rc, Clock::time_point deadline) {
    // The direction comes from OpenSSL, not from the caller, because a TLS read may need to write
    // first and a write may need to read.
    switch (SSL_get_error(ssl, rc)) {
        case SSL_ERROR_WANT_READ: return WaitFor(fd, POLLIN, deadline);
        case SSL_ERROR_WANT_WRITE: return WaitFor(fd, POLLOUT, deadline);
        default: return std::make_error_code(std::errc::io_error);
    }
}

std::string TlsFailure(SSL* ssl) {
    // The verification result comes first because it names the cause, such as an expired
    // certificate, more plainly than the error queue does. When the deadline passed with nothing
    // queued, the general text is returned.
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) return std::string("certificate not trusted: ") + X509_verify_cert_error_string(verified);
    const unsigned long error = ERR_get_error();
    if (error == 0) return "TLS handshake failed";
    std::string text(256, '\0');
    ERR_error_string_n(error, text.data(), text.size());
    // Cuts the 256-byte buffer at the terminator OpenSSL wrote, so no trailing zero bytes reach
    // the message.
    text.resize(std::strlen(text.c_str()));
    return "TLS handshake failed: " + text;
}

}  // namespace

std::vector<NetAddress> LookupAddresses(const std::string& host) {
    std::vector<NetAddress> found;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &raw) != 0) return found;
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    for (addrinfo* it = list.get(); it != nullptr; it = it->ai_next) {
        if (it->ai_addr == nullptr) continue;
        NetAddress address;
        if (it->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
            std::memcpy(address.bytes.data(), &in->sin_addr, 4);
        } else if (it->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ai_addr);
            address.v6 = true;
            std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
        } else {
            continue;
        }
        found.push_back(address);
    }
    return found;
}

// Defaulted here rather than in the header because unique_ptr needs the complete TlsSession to
// destroy it. Destruction sends no close_notify; only Close does.
Socket::Socket() = default;
Socket::~Socket() = default;
Socket::Socket(Socket&&) noexcept = default;
Socket& Socket::operator=(Socket&&) noexcept = default;
Socket::Socket(Fd fd) : fd_(std::move(fd)) {}

Socket Socket::Connect(const NetAddress& address, uint16_t port, Timeout timeout) {
    if (port == 0) return {};
    auto deadline = Clock::now() + timeout;
    // Non-blocking for good: every later call waits through poll with its own
    // timeout.
    Fd fd(::socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {};

    sockaddr_in server{};
    sockaddr_in6 server6{};
    const sockaddr* to = reinterpret_cast<const sockaddr*>(&server);
    socklen_t length = sizeof server;
    if (address.v6) {
        server6.sin6_family = AF_INET6;
        server6.sin6_port = htons(port);
        std::memcpy(&server6.sin6_addr, address.bytes.data(), 16);
        to = reinterpret_cast<const sockaddr*>(&server6);
        length = sizeof server6;
    } else {
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        std::memcpy(&server.sin_addr, address.bytes.data(), 4);
    }
    // A non-blocking connect usually reports EINPROGRESS, and one interrupted by a signal also
    // goes on in the background, so both are waited for instead of called again.
    if (::connect(fd.Get(), to, length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return {};
        if (WaitFor(fd.Get(), POLLOUT, deadline)) return {};
        // Writability only says that the attempt ended. SO_ERROR tells whether it succeeded: a
        // refused connection also wakes poll, but leaves ECONNREFUSED here.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            return {};
        }
    }
    return Socket(std::move(fd));
}

// Returns nullopt on success, else the reason. tls_ is set only after the handshake completes, so
// after a failure Tls() remains false while the descriptor stays open.
std::optional<std::string> Socket::StartTls(const std::string& serverName, const std::string& caFile,
                                            Timeout timeout) {
    if (!fd_) return std::string("not connected");
    const auto deadline = Clock::now() + timeout;
    auto session = std::make_unique<TlsSession>();
    session->context = SSL_CTX_new(TLS_client_method());
    if (session->context == nullptr) return std::string("no TLS context");
    SSL_CTX_set_min_proto_version(session->context, TLS1_2_VERSION);
    // With no callback, OpenSSL's own verdict stands, and a chain that fails verification ends the
    // handshake.
    SSL_CTX_set_verify(session->context, SSL_VERIFY_PEER, nullptr);
    // A given caFile replaces the system's authorities; it does not add to them.
    const int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(session->context)
                                      : SSL_CTX_load_verify_locations(session->context, caFile.c_str(), nullptr);
    if (loaded != 1) return "cannot load the certificate authorities" + (caFile.empty() ? std::string() : " of " + caFile);
    session->ssl = SSL_new(session->context);
    if (session->ssl == nullptr) return std::string("no TLS session");
    SSL* ssl = session->ssl;
    // The name checked against the certificate, and sent for servers with
    // several (SNI; not for a literal address).
    if (SSL_set1_host(ssl, serverName.c_str()) != 1) return std::string("bad server name");
    // Only a parse target to recognize literal addresses; its 16 bytes have room for either
    // family.
    in6_addr literal{};
    if (::inet_pton(AF_INET, serverName.c_str(), &literal) != 1 && ::inet_pton(AF_INET6, serverName.c_str(), &literal) != 1)
        SSL_set_tlsext_host_name(ssl, serverName.c_str());
    SSL_set_fd(ssl, fd_.Get());
    // SSL_get_error also consults this thread's error queue, so an older entry could make a mere
    // wait look like a failure, or be reported by TlsFailure as the cause.
    ERR_clear_error();
    for (;;) {
        const int rc = SSL_connect(ssl);
        if (rc == 1) break;
        if (WaitForTls(fd_.Get(), ssl, rc, deadline)) return TlsFailure(ssl);
    }
    tls_ = std::move(session);
    return std::nullopt;
}

// One deadline covers the whole text, however many partial writes it takes. After an error, some
// of the bytes may already have been sent.
std::error_code Socket::SendAll(std::string_view data, Timeout timeout) {
    if (!fd_) return std::make_error_code(std::errc::not_connected);
    auto deadline = Clock::now() + timeout;
    while (!data.empty()) {
        if (tls_) {
            // The length is an int, so one call is offered at most 1 GiB; 3 GiB takes at least
            // three calls. After a wait, data is unchanged, as OpenSSL expects a retry to repeat
            // the same arguments.
            const int n = SSL_write(tls_->ssl, data.data(), int(std::min<std::size_t>(data.size(), 1 << 30)));
            if (n > 0) {
                data.remove_prefix(std::size_t(n));
                continue;
            }
            if (const std::error_code error = WaitForTls(fd_.Get(), tls_->ssl, n, deadline))
                return error;
            continue;
        }
        // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a signal that would end the
        // process.
        ssize_t n = ::send(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const std::error_code error = WaitFor(fd_.Get(), POLLOUT, deadline)) return error;
            continue;
        }
        // A send that moves nothing without an error is no progress either.
        return n < 0 ? LastError() : std::make_error_code(std::errc::io_error);
    }
    return {};
}

IoResult Socket::Receive(char* data, std::size_t size, Timeout timeout) {
    if (!fd_) return {0, std::make_error_code(std::errc::not_connected)};
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (tls_) {
            const int n = SSL_read(tls_->ssl, data, int(std::min<std::size_t>(size, 1 << 30)));
            if (n > 0) return {std::size_t(n), {}};
            // The peer's close_notify is a regular end, reported like recv's 0. It must be tested
            // before WaitForTls, which would turn it into io_error, as happens when the stream
            // ends without one.
            if (SSL_get_error(tls_->ssl, n) == SSL_ERROR_ZERO_RETURN) return {};
            if (const std::error_code error = WaitForTls(fd_.Get(), tls_->ssl, n, deadline))
                return {0, error};
            continue;
        }
        ssize_t n = ::recv(fd_.Get(), data, size, 0);
        if (n >= 0) return {std::size_t(n), {}};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, LastError()};
        if (const std::error_code error = WaitFor(fd_.Get(), POLLIN, deadline)) return {0, error};
    }
}

bool Socket::Close() {
    // A close_notify is a courtesy the server does not wait for.
    if (tls_) (void)SSL_shutdown(tls_->ssl);
    // The session goes after its close_notify is sent and before the descriptor it uses is closed.
    tls_.reset();
    return fd_.Close();
}

}  // namespace qxl::platform
