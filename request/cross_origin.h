// SPDX-License-Identifier: Apache-2.0
// Which other sites' pages may read the extension's answers (CORS): one list
// of origins for form and resumable uploads alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "request/request.h"

namespace qxl {

// Whether the list (the policy's allowOrigin; "*" for any origin) names the
// origin, byte for byte. An origin holding a control byte is never named:
// it would go back into a header line.
bool OriginListed(const std::vector<std::string>& list, std::string_view origin);

// The request's Origin when the configured list names it; nullopt
// otherwise (no Origin, none listed).
std::optional<std::string> AllowedOrigin(const Request& req);

// The header lines ("Name: value\r\n" each) that let the page of an allowed
// origin read an answer; empty for any other request.
std::string CrossOriginHeaderLines(const Request& req);

// Whether the request is a browser's preflight: OPTIONS with
// Access-Control-Request-Method.
bool IsPreflight(const Request& req);

}  // namespace qxl
