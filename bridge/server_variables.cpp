// SPDX-License-Identifier: Apache-2.0
#include "bridge/server_variables.h"

#include <array>

#include "kit/ascii.h"
#include "kit/extension_environment.h"

namespace qxbridge {
using qxkit::ToLowerAscii;
using qxkit::ToUpperAscii;
using qxkit::IEquals;

namespace {

// Decides which fields stay out of the HTTP_ variables and ALL_HTTP. Names compare without regard
// to case.
bool IsWithheldHeader(std::string_view name) {
    static constexpr std::array<std::string_view, 3> kWithheld = {
        "Authorization", "Proxy-Authorization", "Cookie"};
    for (const auto withheld : kWithheld)
        if (IEquals(name, withheld)) return true;
    // Since '-' turns into '_' in variable names, X_User and X-User would both become HTTP_X_USER;
    // refusing '_' keeps one from passing for the other.
    return name.find('_') != std::string_view::npos;
}

}  // namespace

// Cuts the port off a Host value: "example.com:8080" gives "example.com", "[::1]:443" gives
// "[::1]" with its brackets. Nullopt when nothing is left or a character can't belong to a host
// name or address.
std::optional<std::string> HostOfField(std::string_view host) {
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(0, close + 1);
    } else {
        // Without a colon find gives npos and substr keeps the whole value. An unbracketed "::1"
        // is cut to nothing and refused below.
        host = host.substr(0, host.find(':'));
    }
    if (host.empty()) return std::nullopt;
    for (char c : host) {
        const bool ok = (c >= '0' && c <= '9') || (ToLowerAscii(c) >= 'a' && ToLowerAscii(c) <= 'z') ||
                        c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) return std::nullopt;
    }
    return std::string(host);
}

namespace {

std::string PlainVariableName(std::string_view headerName) {
    std::string name = "HTTP_" + ToUpperAscii(headerName);
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

}  // namespace

// An empty result means the field is withheld; AllHttp skips on it, and in Find it can't equal a
// requested name that starts with "HTTP_".
std::string VariableNameOfHeader(std::string_view headerName) {
    if (IsWithheldHeader(headerName)) return {};
    return PlainVariableName(headerName);
}

std::string ServerVariables::AllHttp() const {
    std::string all;
    for (const auto& field : request_.headers) {
        const std::string name = VariableNameOfHeader(field.name);
        if (name.empty()) continue;
        // No blank follows the colon, and a repeated field gets a line of its own each time, where
        // Find joins the values into one.
        all += name + ":" + field.value + "\n";
    }
    return all;
}

std::string ServerVariables::ServerName() const {
    if (!request_.serverName.empty()) return request_.serverName;
    // A Host field that HostOfField refuses is passed over, so the search goes on and may end at
    // the local address.
    for (const auto& field : request_.headers)
        if (IEquals(field.name, "Host"))
            if (auto name = HostOfField(field.value)) return *name;
    return request_.localAddress;
}

std::string ServerVariables::PathTranslated() const {
    std::string_view root = request_.documentRoot;
    while (root.ends_with('/')) root.remove_suffix(1);
    // No separator is added, so the slash must come from pathInfo: "/srv/www/" and "/a/b" give
    // "/srv/www/a/b".
    return std::string(root) + request_.pathInfo;
}

// Nullopt says the variable does not exist, an empty string that it exists without a value;
// QUERY_STRING, for one, is the latter when there is no query.
std::optional<std::string> ServerVariables::Find(std::string_view requested) const {
    const std::string name = ToUpperAscii(requested);
    const RequestInfo& r = request_;
    if (name == "SCRIPT_NAME") return r.scriptName;
    if (name == "PATH_INFO") return r.pathInfo.empty() ? std::nullopt : std::optional(r.pathInfo);
    if (name == "PATH_TRANSLATED") {
        if (r.pathInfo.empty() || r.documentRoot.empty()) return std::nullopt;
        return PathTranslated();
    }
    if (name == "QUERY_STRING") return r.query;
    if (name == "REQUEST_METHOD") return r.method;
    // None for a body without a length, as CGI has it.
    if (name == "CONTENT_LENGTH")
        return r.lengthUnknown ? std::nullopt : std::optional(std::to_string(r.contentLength));
    if (name == "CONTENT_TYPE") return r.contentType;
    if (name == "REMOTE_ADDR" || name == "REMOTE_HOST") return r.clientAddress;
    if (name == "REMOTE_PORT") return std::to_string(r.clientPort);
    if (name == "LOCAL_ADDR") return r.localAddress;
    if (name == "SERVER_NAME") return ServerName();
    if (name == "SERVER_PORT") return std::to_string(r.localPort);
    if (name == "SERVER_PORT_SECURE") return std::string(r.secure ? "1" : "0");
    if (name == "HTTPS") return std::string(r.secure ? "on" : "off");
    if (name == "SERVER_PROTOCOL") return r.protocol;
    if (name == "SERVER_SOFTWARE") return r.serverSoftware;
    if (name == "GATEWAY_INTERFACE") return std::string("CGI/1.1");
    if (name == "URL") return r.url;
    if (name == "REQUEST_ID")
        return r.requestId.empty() ? std::nullopt : std::optional(r.requestId);
    // Empty for a request nobody signed in to, as the interface has it.
    if (name == "REMOTE_USER" || name == "AUTH_USER") return r.remoteUser;
    if (name == "AUTH_TYPE") return r.authType;
    if (name == "ALL_HTTP") return AllHttp();
    if (name.starts_with("HTTP_")) {
        // Stays nullopt until a field matches, so a field sent with an empty value still counts as
        // present.
        std::optional<std::string> value;
        for (const auto& field : r.headers) {
            if (VariableNameOfHeader(field.name) != name) continue;
            // Repeated fields are one list; Cookie, the exception, is withheld.
            value = value ? *value + ", " + field.value : field.value;
        }
        return value;
    }
    // The sign-in headers, under names no query value of the extension can
    // name; never a header with '_', which could pose as another.
    const std::string_view prefix = qxkit::kCredentialVariablePrefix;
    // name is in upper case by now, so the prefix has to be as well to match.
    if (name.starts_with(prefix)) {
        const std::string_view plain = std::string_view(name).substr(prefix.size());
        std::optional<std::string> value;
        for (const auto& field : r.headers) {
            // Compares through PlainVariableName because VariableNameOfHeader gives an empty name
            // for the very headers wanted here; the '_' test it would have made is therefore
            // repeated.
            if (field.name.find('_') != std::string::npos || PlainVariableName(field.name) != plain) continue;
            // Cookie pairs are separated by semicolons: "a=1" and "b=2" become "a=1; b=2", while
            // other fields form a comma list.
            value = value ? *value + (IEquals(field.name, "Cookie") ? "; " : ", ") + field.value : field.value;
        }
        return value;
    }
    return std::nullopt;
}

// Changes the headers and the two length members together, so that CONTENT_LENGTH and
// HTTP_CONTENT_LENGTH agree afterwards.
void DescribeWholeBody(RequestInfo& request, std::uint64_t length) {
    // Old Content-Length fields go before the new one is added; otherwise Find would join them, as
    // in "5, 5".
    std::erase_if(request.headers, [](const HeaderField& field) {
        return IEquals(field.name, "Transfer-Encoding") || IEquals(field.name, "Content-Length");
    });
    request.headers.push_back({"Content-Length", std::to_string(length)});
    request.contentLength = length;
    request.lengthUnknown = false;
}

}  // namespace qxbridge
