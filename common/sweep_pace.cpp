// SPDX-License-Identifier: Apache-2.0
#include "common/sweep_pace.h"

namespace qxl {

// Decides under one lock whether a folder is due and moves its time only when it is, so refused
// calls never postpone the next sweep.
bool SweepPace::Due(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    if (lastSweep_.size() >= kMaxFolders) lastSweep_.clear();
    auto [it, first] = lastSweep_.try_emplace(folder, now);
    if (!first && now - it->second < interval_) return false;
    it->second = now;
    return true;
}

}  // namespace qxl
