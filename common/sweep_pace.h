// SPDX-License-Identifier: Apache-2.0
// How often a sweep of a folder runs in this process: at most once per
// interval for each folder, the first time at once. The record of folders is
// bounded (sub-directory directives can name many), so a process that sees
// too many simply sweeps some again sooner.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace qxl {

class SweepPace {
public:
    explicit SweepPace(std::chrono::seconds interval) : interval_(interval) {}

    // True when folder is due for a sweep now; it then counts as swept.
    bool Due(const std::string& folder);

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxFolders = 1024;
    const std::chrono::seconds interval_;
    std::mutex mutex_;
    std::map<std::string, Clock::time_point> lastSweep_;
};

}  // namespace qxl
