// SPDX-License-Identifier: Apache-2.0
#include "kit/mount_path.h"

namespace qxkit {

std::optional<std::string> NormalizeMountPath(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // The loop above keeps at least one character, so "/" and "///" both arrive here as "/" and
    // are refused: there is no segment to mount at.
    if (path == "/") return std::nullopt;
    if (path.find_first_of("?#%\\") != std::string_view::npos) return std::nullopt;
    std::string_view rest = path.substr(1);
    for (;;) {
        const auto slash = rest.find('/');
        // Without a further slash, npos makes this the whole rest. "/a//b" gives "a", then an
        // empty segment, and is refused.
        const std::string_view segment = rest.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    for (unsigned char c : path)
        if (c <= 0x20 || c >= 0x7F) return std::nullopt;
    return std::string(path);
}

bool PathIsUnder(std::string_view path, std::string_view prefix) {
    if (!path.starts_with(prefix)) return false;
    // The index is read only when path is longer than prefix: "/uploads" against "/upload" finds
    // 's' there, so it does not match.
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

}  // namespace qxkit
