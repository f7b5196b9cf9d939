// SPDX-License-Identifier: Apache-2.0
// Pieces of HTTP header fields that the host, the bridge and the extension
// share: one field as a name and a value, and the date format.
#pragma once

#include <ctime>
#include <string>

namespace qxkit {

// One header line: what a client sent, what an extension or a stage
// answers, what a post carries. Neither part is encoded or checked here;
// each producer says what it holds.
struct HeaderField {
    std::string name;
    std::string value;
};

// "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate) for a moment in seconds
// since the epoch.
std::string HttpDate(std::time_t moment);

}  // namespace qxkit
