// SPDX-License-Identifier: Apache-2.0
// What the directives set for one server (the main server or a virtual host).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxapache {

struct ExtensionMount {
    std::string urlPath;  // normalized: "/upload"
    std::string library;  // absolute path of the extension's library
};

struct ServerConfig {
    // In the order of the QuaxelExtension lines; a virtual host's own lines
    // come before those it inherits from the main server.
    std::vector<ExtensionMount> mounts;
    std::optional<std::size_t> readAhead;  // QuaxelReadAhead; unset: the default
    std::string configDir;                 // QuaxelConfigDir, main server only; ends in '/'
    // QuaxelStateDir, main server only; ends in '/'. Unset, it becomes the
    // runtime folder's quaxel/ when the configuration is complete.
    std::string stateDir;

    // The mount whose path is path or lies above it, the longest when
    // several do; nullptr when none.
    const ExtensionMount* Find(std::string_view path) const;

    std::size_t ReadAhead() const;

    // A virtual host's configuration: its own settings over the main server's.
    static ServerConfig Merge(const ServerConfig& base, const ServerConfig& own);
};

}  // namespace qxapache
