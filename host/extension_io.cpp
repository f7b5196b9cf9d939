// SPDX-License-Identifier: Apache-2.0
#include "host/extension_io.h"

#include <sys/socket.h>

#include <cerrno>

#include "kit/ascii.h"
#include "host/client_address.h"
#include "host/host_limits.h"

namespace qxhost {

std::error_code ErrorOf(const ErrorCode& ec) {
    if (!ec) return {};
    if (ec == beast::error::timeout) return std::make_error_code(std::errc::timed_out);
    if (ec == net::error::eof) return std::make_error_code(std::errc::connection_reset);
    if (ec == net::error::operation_aborted) return std::make_error_code(std::errc::operation_canceled);
    if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
        return std::error_code(ec.value(), std::generic_category());
    return std::make_error_code(std::errc::io_error);
}

std::error_code ExtensionIo::ReadBody(void* into, std::size_t size, std::size_t& got) {
    // A client that waits for "100 Continue" is asked for its body now that
    // the extension wants it, not before it has seen the head.
    if (!response_.SendContinue()) {
        got = 0;
        return std::make_error_code(std::errc::connection_reset);
    }
    return ErrorOf(body_.Read(socket_, buffer_, into, size, got));
}

bool ExtensionIo::SendHeader(unsigned status, std::string_view reason,
                             const std::vector<HeaderField>& fields,
                             std::optional<std::uint64_t> contentLength) {
    return response_.SendHeader(status, reason, fields, contentLength);
}

bool ExtensionIo::SendInterim(unsigned status, const std::vector<HeaderField>& fields) {
    return interimAllowed_ && response_.SendInterim(status, fields);
}

bool ExtensionIo::WriteBody(std::string_view bytes) { return response_.WriteBody(bytes); }

bool ExtensionIo::FinishBody() { return response_.Finish(); }

void ExtensionIo::CloseAfterAnswer() { response_.DisableKeepAlive(); }

bool ExtensionIo::CloseConnection() {
    // A shutdown, not a close: the descriptor stays the connection's until
    // the call is over, while a read or write blocked on it (in this call's
    // thread) wakes at once and fails, and the client sees the end.
    return ::shutdown(descriptor_, SHUT_RDWR) == 0 || errno == ENOTCONN;
}

void ExtensionIo::Fault(std::string_view what) { log_.Line(logPrefix_ + std::string(what)); }

qxbridge::RequestInfo DescribeRequest(const Request& request, const Mount& mount,
                                      const std::string& documentRoot) {
    const auto& m = request.message;
    qxbridge::RequestInfo info;
    info.method = std::string(m.method_string());
    info.url = request.target.path;
    info.query = request.target.query;
    info.scriptName = mount.urlPath;
    info.pathInfo = request.target.path.substr(mount.urlPath.size());
    info.documentRoot = documentRoot;
    for (const auto& field : m) {
        // The user is the proxy's word (request.user), never the client's;
        // the proxy's secret is for the host alone.
        if (qxkit::IEquals(field.name_string(), kForwardedUserField) ||
            qxkit::IEquals(field.name_string(), kProxySecretField))
            continue;
        info.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    info.clientAddress = request.clientAddress;
    info.remoteUser = request.user;
    info.clientPort = request.clientPort;
    info.localAddress = request.localAddress;
    info.localPort = request.localPort;
    info.protocol = m.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    info.contentLength = request.contentLength;
    const auto type = m.find(http::field::content_type);
    if (type != m.end()) info.contentType = std::string(type->value());
    info.serverSoftware = std::string(kServerSoftware);
    return info;
}

}  // namespace qxhost
