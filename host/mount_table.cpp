// SPDX-License-Identifier: Apache-2.0
#include "host/mount_table.h"

#include "kit/mount_path.h"

namespace qxhost {
using qxkit::PathIsUnder;


// Keeps the mounts in the order added and searches them linearly. Add may move the vector's
// elements, so a pointer from Find must not be kept across it.
void MountTable::Add(std::string urlPath, std::unique_ptr<ExtensionModule> module) {
    mounts_.push_back({std::move(urlPath), std::move(module)});
}

const Mount* MountTable::Find(std::string_view path) const {
    const Mount* best = nullptr;
    for (const auto& mount : mounts_) {
        // With /a and /a/b mounted, /a/b/c goes to /a/b.
        if (PathIsUnder(path, mount.urlPath) &&
            (best == nullptr || mount.urlPath.size() > best->urlPath.size()))
            best = &mount;
    }
    return best;
}

void MountTable::TerminateAll() {
    for (auto& mount : mounts_) mount.module->Terminate();
}

}  // namespace qxhost
