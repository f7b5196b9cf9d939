// SPDX-License-Identifier: Apache-2.0
// The date format of HTTP header fields (IMF-fixdate).
#pragma once

#include <ctime>
#include <string>

namespace qxkit {

// "Sun, 06 Nov 1994 08:49:37 GMT" for a moment in seconds since the epoch.
std::string HttpDate(std::time_t moment);

}  // namespace qxkit
