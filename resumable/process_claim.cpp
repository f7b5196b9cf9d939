// SPDX-License-Identifier: Apache-2.0
#include "resumable/process_claim.h"

#include <mutex>
#include <set>

namespace qxl {
namespace {

// Keeps the keys claimed in this process in one set under one mutex; a claim's life is its key's
// time in the set.
std::mutex gMutex;
std::set<std::string> gClaimed;

}  // namespace

std::optional<ProcessClaim> ProcessClaim::Take(const std::string& key) {
    std::lock_guard<std::mutex> lock(gMutex);
    // A key already in the set belongs to another claim, which stays untouched.
    if (!gClaimed.insert(key).second) return std::nullopt;
    return ProcessClaim(key);
}

ProcessClaim& ProcessClaim::operator=(ProcessClaim&& other) noexcept {
    if (this != &other) {
        // The key held so far must leave the set before it is overwritten.
        Release();
        key_ = std::move(other.key_);
        other.key_.clear();
    }
    return *this;
}

void ProcessClaim::Release() noexcept {
    if (key_.empty()) return;
    std::lock_guard<std::mutex> lock(gMutex);
    gClaimed.erase(key_);
    key_.clear();
}

}  // namespace qxl
