// SPDX-License-Identifier: Apache-2.0
// Feeds any bytes to the host as a request head: the HTTP parser, the head
// checks, the target and path rules, the client-address rule and the server
// variables an extension would see. Aborts when an invariant breaks: a
// resolved path that is not absolute, climbs, or holds "//", "/./" or a NUL;
// a directory redirect that could name another host; a variable name that
// carries a withheld header.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "bridge/server_variables.h"
#include "host/client_address.h"
#include "host/request_head.h"
#include "host/request_target.h"
#include "host/static_files.h"

namespace {

void Require(bool ok, const char* what, const std::string& detail) {
    if (ok) return;
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qxhost;
    RequestParser parser;
    parser.header_limit(32 * 1024);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.eager(false);
    // Empty lines before the request line are skipped, as the connection does.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view head = bytes.substr(EmptyLinesBefore(bytes).value_or(0));
    ErrorCode ec;
    parser.put(net::buffer(head.data(), head.size()), ec);
    if (ec || !parser.is_header_done()) return 0;
    (void)CheckRequestHead(parser, HasFoldedLine(head));
    const auto& message = parser.get();

    if (const auto target = ParseRequestTarget(message.target())) {
        const std::string& path = target->path;
        Require(path.starts_with('/'), "path not absolute", path);
        Require(path.find("//") == std::string::npos, "repeated slash", path);
        Require(path.find("/./") == std::string::npos && !path.ends_with("/."), "dot segment", path);
        Require(path.find("/../") == std::string::npos && !path.ends_with("/.."), "dot-dot segment", path);
        Require(path.find('\0') == std::string::npos, "NUL in path", path);
        // A directory named without its slash is redirected to path + "/".
        if (!path.ends_with('/')) {
            const std::string location = EncodePath(path) + "/";
            Require(!location.starts_with("//") && !location.starts_with("/\\"),
                    "redirect to another host", location);
        }
    }

    qxbridge::RequestInfo info;
    info.localAddress = "127.0.0.1";
    for (const auto& field : message)
        info.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    const qxbridge::ServerVariables variables(info);
    const auto all = variables.Find("ALL_HTTP").value_or("");
    for (std::size_t start = 0; start < all.size();) {
        const auto end = all.find('\n', start);
        const std::string line = all.substr(start, end - start);
        const std::string name = line.substr(0, line.find(':'));
        Require(name != "HTTP_AUTHORIZATION" && name != "HTTP_COOKIE" && name != "HTTP_PROXY_AUTHORIZATION",
                "credentials in ALL_HTTP", line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    (void)variables.Find("SERVER_NAME");
    (void)EffectiveClientAddress(net::ip::make_address("127.0.0.1"), message,
                                 {{"127.0.0.1"}, "0123456789abcdef"});
    return 0;
}
