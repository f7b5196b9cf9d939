// SPDX-License-Identifier: Apache-2.0
#include "apache/child_extensions.h"

#include <stdexcept>

namespace qxapache {

// Keeps a child's libraries in two lists, loaded and failed; Load consults both first, so repeated
// mounts neither load twice nor retry a failure. Here every Terminate runs before any module is
// destroyed.
ChildExtensions::~ChildExtensions() {
    for (auto& module : loaded_) module->Terminate();
}

std::optional<std::string> ChildExtensions::Load(const std::string& library) {
    if (Find(library) != nullptr) return std::nullopt;
    for (const auto& [name, reason] : failed_)
        if (name == library) return reason;
    try {
        // A throwing constructor adds nothing, so Find sees only complete modules.
        loaded_.push_back(std::make_unique<qxbridge::ExtensionModule>(library));
        return std::nullopt;
    } catch (const std::exception& e) {
        failed_.emplace_back(library, e.what());
        return e.what();
    }
}

const qxbridge::ExtensionModule* ChildExtensions::Find(const std::string& library) const {
    for (const auto& module : loaded_)
        if (module->Library() == library) return module.get();
    return nullptr;
}

}  // namespace qxapache
