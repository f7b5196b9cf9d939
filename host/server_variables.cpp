/*
 * Answers an extension's questions about its request by computing each variable from the parsed
 * request and the script paths at the time of asking; nothing is cached. Find compares the
 * upper-cased name with the fixed variables first and then treats names beginning with "HTTP_" as
 * header lookups. Single lookups and the ALL_HTTP list both get their names from
 * VariableNameOfHeader, so a header withheld there is missing from both.
 */
#include "host/server_variables.h"

#include <array>

#include "host/ascii.h"
#include "host/host_limits.h"

namespace qxhost {
namespace {

bool IsWithheldHeader(std::string_view name) {
    static constexpr std::array<std::string_view, 3> kWithheld = {
        "Authorization", "Proxy-Authorization", "Cookie"};
    for (const auto withheld : kWithheld)
        if (IEquals(name, withheld)) return true;
    return name.find('_') != std::string_view::npos;
}

// The host part of a Host field when it is a plain name or address.
std::optional<std::string> HostOfField(std::string_view host) {
    // A bracketed IPv6 address keeps its brackets and loses the port: "[::1]:8080" gives "[::1]".
    // Otherwise the text ends at the first colon, so "example.com:8080" gives "example.com".
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.empty()) return std::nullopt;
    for (char c : host) {
        const bool ok = (c >= '0' && c <= '9') || (ToLowerAscii(c) >= 'a' && ToLowerAscii(c) <= 'z') ||
                        c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        // One character outside letters, digits and this punctuation rejects the whole field, and
        // ServerName falls back to the local address.
        if (!ok) return std::nullopt;
    }
    return std::string(host);
}

}  // namespace

std::string VariableNameOfHeader(std::string_view headerName) {
    if (IsWithheldHeader(headerName)) return {};
    std::string name = "HTTP_" + ToUpperAscii(headerName);
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

// Both arguments are kept by reference, so they have to outlive this object.
ServerVariables::ServerVariables(const Request& request, const ScriptPaths& paths)
    : request_(request), paths_(paths) {}

// One line per field, such as "HTTP_ACCEPT:text/html". Repeated fields stay on separate lines
// here, whereas Find joins them.
std::string ServerVariables::AllHttp() const {
    std::string all;
    for (const auto& field : request_.message) {
        const std::string name = VariableNameOfHeader(field.name_string());
        if (name.empty()) continue;
        all += name + ":" + std::string(field.value()) + "\n";
    }
    return all;
}

std::string ServerVariables::ServerName() const {
    const auto host = request_.message.find(http::field::host);
    if (host != request_.message.end())
        if (auto name = HostOfField(host->value())) return *name;
    return request_.localAddress;
}

std::optional<std::string> ServerVariables::Find(std::string_view requested) const {
    const std::string name = ToUpperAscii(requested);
    const auto& m = request_.message;
    if (name == "SCRIPT_NAME") return paths_.scriptName;
    // An empty path counts as not supplied, unlike a missing CONTENT_TYPE, which is answered with
    // an empty string.
    if (name == "PATH_INFO")
        return paths_.pathInfo.empty() ? std::nullopt : std::optional(paths_.pathInfo);
    if (name == "PATH_TRANSLATED")
        return paths_.pathTranslated.empty() ? std::nullopt : std::optional(paths_.pathTranslated);
    if (name == "QUERY_STRING") return request_.target.query;
    if (name == "REQUEST_METHOD") return std::string(m.method_string());
    if (name == "CONTENT_LENGTH") return std::to_string(request_.contentLength);
    if (name == "CONTENT_TYPE") {
        const auto type = m.find(http::field::content_type);
        return type == m.end() ? std::string() : std::string(type->value());
    }
    if (name == "REMOTE_ADDR" || name == "REMOTE_HOST") return request_.clientAddress;
    if (name == "REMOTE_PORT") return std::to_string(request_.clientPort);
    if (name == "LOCAL_ADDR") return request_.localAddress;
    if (name == "SERVER_NAME") return ServerName();
    if (name == "SERVER_PORT") return std::to_string(request_.localPort);
    if (name == "SERVER_PORT_SECURE") return std::string("0");
    if (name == "HTTPS") return std::string("off");
    if (name == "SERVER_PROTOCOL") return m.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    if (name == "SERVER_SOFTWARE") return std::string(kServerSoftware);
    if (name == "GATEWAY_INTERFACE") return std::string("CGI/1.1");
    if (name == "URL") return request_.target.path;
    if (name == "ALL_HTTP") return AllHttp();
    if (name.starts_with("HTTP_")) {
        // Header names are converted and compared, since '-' cannot be recovered from '_'. A
        // withheld header converts to an empty name, which never equals one starting with "HTTP_".
        // Two X-A fields with values 1 and 2 give "1, 2".
        std::optional<std::string> value;
        for (const auto& field : m) {
            if (VariableNameOfHeader(field.name_string()) != name) continue;
            // Repeated fields are one list; Cookie, the exception, is withheld.
            value = value ? *value + ", " + std::string(field.value()) : std::string(field.value());
        }
        return value;
    }
    return std::nullopt;
}

}  // namespace qxhost
