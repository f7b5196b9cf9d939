// SPDX-License-Identifier: Apache-2.0
#include "host/request_target.h"

#include <vector>

#include "kit/percent_encoding.h"

namespace qxhost {
namespace {

// The decoded path; nullopt for a broken escape or a NUL, which no file name
// may hold.
std::optional<std::string> DecodePath(std::string_view text) {
    std::optional<std::string> out = qxkit::PercentDecode(text);
    if (out && out->find('\0') != std::string::npos) return std::nullopt;
    return out;
}

// Resolves "." and ".." and merges slashes; nullopt when ".." would climb
// above the root. Encoded slashes were decoded before, so they count too.
std::optional<std::string> Resolve(std::string_view path) {
    // The segments are views into path, which must outlive them; they are copied only when out is
    // built. For "/a/./b//../c/" the list grows to a, b, loses b at "..", gains c, and the result
    // is "/a/c/".
    std::vector<std::string_view> segments;
    bool trailingSlash = false;
    std::size_t pos = 0;
    // The bound includes path.size(): after a final slash pos stands at the end, and the empty
    // segment found there is what records the trailing slash. With "<", "/a/" would come out as
    // "/a".
    while (pos <= path.size()) {
        const auto slash = path.find('/', pos);
        const std::string_view segment =
            path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        const bool last = slash == std::string_view::npos;
        if (segment == "..") {
            if (segments.empty()) return std::nullopt;
            segments.pop_back();
            // A path ending in ".." or "." names a directory, so it gets a trailing slash:
            // "/a/b/.." becomes "/a/". A later ordinary segment clears the flag again.
            trailingSlash = true;
        } else if (segment == "." || segment.empty()) {
            trailingSlash = true;
        } else {
            segments.push_back(segment);
            trailingSlash = false;
        }
        if (last) break;
        pos = slash + 1;
    }
    std::string out;
    for (const auto segment : segments) {
        out += '/';
        out += segment;
    }
    // With no segments left, as for "/a/..", the result is the root "/" and never an empty string.
    if (out.empty() || trailingSlash) out += '/';
    return out;
}

}  // namespace

// Reduces an absolute-form target to its path and query, splits at the first '?', then decodes and
// resolves the path. The split comes before decoding, so "%3F" stays part of the path. Decoding
// comes before resolving, so "/a/%2e%2e/b" becomes "/b" and an escaped ".." cannot slip past the
// root check.
std::optional<RequestTarget> ParseRequestTarget(std::string_view target) {
    if (target.find('#') != std::string_view::npos) return std::nullopt;
    if (!target.starts_with('/')) {
        const auto scheme = target.find("://");
        // This is where "*" and "host:443" end: they neither begin with '/' nor hold a "://".
        if (scheme == std::string_view::npos) return std::nullopt;
        const std::string_view name = target.substr(0, scheme);
        if (name != "http" && name != "HTTP" && name != "https" && name != "HTTPS")
            return std::nullopt;
        const auto pathStart = target.find_first_of("/?", scheme + 3);
        if (pathStart == std::string_view::npos) {
            target = "/";
        } else {
            target = target.substr(pathStart);
            if (target.starts_with('?')) return ParseRequestTarget("/" + std::string(target));
        }
    }
    RequestTarget result;
    const auto question = target.find('?');
    const std::string_view rawPath = target.substr(0, question);
    if (question != std::string_view::npos) result.query = std::string(target.substr(question + 1));
    result.rawPath = std::string(rawPath);
    const auto decoded = DecodePath(rawPath);
    if (!decoded) return std::nullopt;
    auto resolved = Resolve(*decoded);
    if (!resolved) return std::nullopt;
    result.path = std::move(*resolved);
    return result;
}

}  // namespace qxhost
