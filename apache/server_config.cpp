// SPDX-License-Identifier: Apache-2.0
#include "apache/server_config.h"

#include <algorithm>

#include "kit/body_limits.h"
#include "kit/mount_path.h"

namespace qxapache {

// Compares lengths with a strict greater-than, so of equal paths the earlier mount wins. With "/a"
// and "/a/b" mounted, "/a/b/c" goes to "/a/b" (4 characters against 2).
const ExtensionMount* ServerConfig::Find(std::string_view path) const {
    const ExtensionMount* best = nullptr;
    for (const auto& mount : mounts) {
        if (qxkit::PathIsUnder(path, mount.urlPath) &&
            (best == nullptr || mount.urlPath.size() > best->urlPath.size()))
            best = &mount;
    }
    return best;
}

std::size_t ServerConfig::ReadAhead() const {
    return readAhead.value_or(qxkit::kDefaultReadAhead);
}

ServerConfig ServerConfig::Merge(const ServerConfig& base, const ServerConfig& own) {
    ServerConfig merged = own;
    for (const auto& inherited : base.mounts) {
        // Only an identical path hides an inherited mount: an own "/upload" leaves the base's
        // "/upload/big" in place.
        const bool shadowed = std::any_of(own.mounts.begin(), own.mounts.end(), [&](const auto& m) {
            return m.urlPath == inherited.urlPath;
        });
        if (!shadowed) merged.mounts.push_back(inherited);
    }
    // Tests presence, not value, so an own setting of 0 stays.
    if (!merged.readAhead) merged.readAhead = base.readAhead;
    return merged;
}

}  // namespace qxapache
