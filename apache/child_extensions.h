// SPDX-License-Identifier: Apache-2.0
// The extensions one child process has loaded: each library once, however
// many mounts name it, after the child dropped its privileges.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/extension_module.h"

namespace qxapache {

class ChildExtensions {
public:
    ChildExtensions() = default;
    ChildExtensions(const ChildExtensions&) = delete;
    ChildExtensions& operator=(const ChildExtensions&) = delete;
    // TerminateExtension of every loaded library, in the order they were
    // loaded, then unloads them.
    ~ChildExtensions();

    // Loads library and calls its GetExtensionVersion, unless it is loaded
    // already or failed before. Returns the loader's or the extension's
    // reason when it cannot be used, nullopt when it is ready.
    std::optional<std::string> Load(const std::string& library);

    // The loaded library, or nullptr when it did not load.
    const qxbridge::ExtensionModule* Find(const std::string& library) const;

private:
    std::vector<std::unique_ptr<qxbridge::ExtensionModule>> loaded_;
    std::vector<std::pair<std::string, std::string>> failed_;  // library, reason
};

}  // namespace qxapache
