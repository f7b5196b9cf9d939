// SPDX-License-Identifier: Apache-2.0
// Which uploads a request of this process is working on. The lock file
// keeps processes apart; this keeps the requests of one process apart even
// where the file system's locks cannot (flock emulated with record locks,
// as on NFS, does not exclude two descriptors of one process).
#pragma once

#include <optional>
#include <string>

namespace qxl {

class ProcessClaim {
public:
    // The claim on key, or nullopt when another request of this process
    // holds it.
    static std::optional<ProcessClaim> Take(const std::string& key);

    ProcessClaim(ProcessClaim&& other) noexcept : key_(std::move(other.key_)) {
        other.key_.clear();
    }
    ProcessClaim& operator=(ProcessClaim&& other) noexcept;
    ProcessClaim(const ProcessClaim&) = delete;
    ProcessClaim& operator=(const ProcessClaim&) = delete;
    ~ProcessClaim() { Release(); }

private:
    explicit ProcessClaim(std::string key) : key_(std::move(key)) {}
    void Release() noexcept;
    std::string key_;  // empty once released or moved from
};

}  // namespace qxl
