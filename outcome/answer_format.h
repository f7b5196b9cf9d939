// SPDX-License-Identifier: Apache-2.0
// Which answer a client asked for: the redirect that browsers follow, or one
// JSON object for scripts.
#pragma once

#include <string_view>

#include "request/request.h"

namespace qxl {

// True when the Accept header value prefers application/json to text/html.
// Each type takes the quality of the most specific range that matches it
// (type/subtype over type/* over */*; the first of equals), as HTTP content
// negotiation does. JSON wins when its quality is above zero and higher than
// that of HTML, or equal but named more specifically: "application/json,
// */*" asks for JSON, a bare "*/*" or a browser's "text/html,...,*/*;q=0.8"
// does not. A range with a malformed q value is passed over.
bool PrefersJson(std::string_view accept);

// The same for the request's own Accept header (none: no preference).
bool PrefersJson(const Request& req);

}  // namespace qxl
