// SPDX-License-Identifier: Apache-2.0
// The extensions by mount path, and which one a request path belongs to.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/extension_module.h"

namespace qxhost {

using qxbridge::ExtensionModule;

struct Mount {
    std::string urlPath;  // normalized: "/upload"
    std::unique_ptr<ExtensionModule> module;
};

class MountTable {
public:
    void Add(std::string urlPath, std::unique_ptr<ExtensionModule> module);

    // The mount whose path is the request path or lies above it, the longest
    // one when several do; nullptr when none.
    const Mount* Find(std::string_view path) const;

    // TerminateExtension of every module, in the order they were mounted.
    void TerminateAll();

    const std::vector<Mount>& Mounts() const { return mounts_; }

private:
    std::vector<Mount> mounts_;
};

}  // namespace qxhost
