// SPDX-License-Identifier: Apache-2.0
#include "request/cross_origin.h"

#include <algorithm>

#include "common/text.h"

namespace qxl {

// Decides whether a page of another origin may read an answer, and builds the header lines that
// allow it. AllowedOrigin holds the request's Origin against the configured list through
// OriginListed, and only an origin that passes is written into a header.
bool OriginListed(const std::vector<std::string>& list, std::string_view origin) {
    if (origin.empty() || HasControlByte(origin)) return false;
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& entry) { return entry == "*" || entry == origin; });
}

std::optional<std::string> AllowedOrigin(const Request& req) {
    const std::vector<std::string>& list = req.policy().allowOrigin;
    if (list.empty()) return std::nullopt;
    std::optional<std::string> origin = req.Variable("HTTP_ORIGIN");
    if (!origin || !OriginListed(list, *origin)) return std::nullopt;
    return origin;
}

std::string CrossOriginHeaderLines(const Request& req) {
    const std::optional<std::string> origin = AllowedOrigin(req);
    if (!origin) return {};
    // The origin itself is sent even when "*" matched, so Vary tells caches that the answer
    // depends on it.
    return "Access-Control-Allow-Origin: " + *origin + "\r\nVary: Origin\r\n";
}

bool IsPreflight(const Request& req) {
    return IEquals(req.method, "OPTIONS") &&
           req.Variable("HTTP_ACCESS_CONTROL_REQUEST_METHOD").has_value();
}

}  // namespace qxl
