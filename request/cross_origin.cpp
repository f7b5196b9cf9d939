// SPDX-License-Identifier: Apache-2.0
#include "request/cross_origin.h"

#include "common/text.h"

namespace qxl {

bool OriginListed(std::string_view list, std::string_view origin) {
    if (origin.empty() || HasControlByte(origin)) return false;
    bool listed = false;
    ForEachListEntry(list, [&](std::string_view entry) {
        if (entry == "*" || entry == origin) listed = true;
    });
    return listed;
}

std::string AllowedOrigins(const Request& req) {
    std::string list;
    for (const std::string& origin : req.policy().allowOrigin) list += (list.empty() ? "" : " ") + origin;
    return list;
}

std::optional<std::string> AllowedOrigin(const Request& req, std::string_view list) {
    if (list.empty()) return std::nullopt;
    std::optional<std::string> origin = GetServerValue(req.ecb, "HTTP_ORIGIN");
    if (!origin || !OriginListed(list, *origin)) return std::nullopt;
    return origin;
}

std::string CrossOriginHeaderLines(const Request& req) {
    const std::optional<std::string> origin = AllowedOrigin(req, AllowedOrigins(req));
    if (!origin) return {};
    return "Access-Control-Allow-Origin: " + *origin + "\r\nVary: Origin\r\n";
}

bool IsPreflight(const Request& req) {
    return IEquals(RequestMethod(req.ecb), "OPTIONS") &&
           GetServerValue(req.ecb, "HTTP_ACCESS_CONTROL_REQUEST_METHOD").has_value();
}

}  // namespace qxl
