// SPDX-License-Identifier: Apache-2.0
// The local copies of files a request stored in a bucket: the mail and the
// scan that follow the placement read them, and they go when the request
// ends, whatever ends it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qxl {

class LocalCopies {
public:
    LocalCopies() = default;
    LocalCopies(const LocalCopies&) = delete;
    LocalCopies& operator=(const LocalCopies&) = delete;
    ~LocalCopies() { RemoveAll(); }

    // localPath is the copy of the object named objectName; it is this
    // object's to remove from now on.
    void Add(std::string objectName, std::string localPath);
    // The local copy of a stored name, or the name itself when it has none.
    const std::string& PathFor(const std::string& storedName) const;
    void RemoveAll() noexcept;

private:
    std::vector<std::pair<std::string, std::string>> copies_;
};

}  // namespace qxl
