// SPDX-License-Identifier: Apache-2.0
#include "request/local_copies.h"

#include "platform/file.h"

namespace qxl {

// Maps stored object names to local paths, searched in the order added, so the first of two equal
// names wins.
void LocalCopies::Add(std::string objectName, std::string localPath) {
    copies_.emplace_back(std::move(objectName), std::move(localPath));
}

const std::string& LocalCopies::PathFor(const std::string& storedName) const {
    for (const auto& [name, path] : copies_)
        if (name == storedName) return path;
    // Returns the caller's own string by reference, so that string must outlive the result.
    return storedName;
}

void LocalCopies::RemoveAll() noexcept {
    for (const auto& copy : copies_) (void)platform::RemoveFile(copy.second);
    copies_.clear();
}

}  // namespace qxl
