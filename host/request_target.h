// SPDX-License-Identifier: Apache-2.0
// The request-target of a request line, split and made safe to match and to
// map onto files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qxhost {

struct RequestTarget {
    // Percent-decoded, "." and ".." segments resolved, repeated slashes
    // merged; always begins with '/'. A trailing slash is kept.
    std::string path;
    std::string rawPath;  // the path as sent, for redirects
    std::string query;    // as sent, without '?'; empty when none
};

// Parses an origin-form ("/a/b?q") or absolute-form ("http://host/a?q")
// target; the authority of the latter, user information included, is
// dropped. nullopt when the target is malformed: another form, a bad
// percent escape, a decoded NUL, a fragment, or ".." above the root.
std::optional<RequestTarget> ParseRequestTarget(std::string_view target);

}  // namespace qxhost
