// SPDX-License-Identifier: Apache-2.0
// Progress pages of uploads long over. Each client host has its page in the
// progress folder (pages/status_page.h), kept after its upload so that the
// window shows how it ended; one unchanged for kStaleProgressAge belongs to
// an upload nobody watches any more, and goes, as stale spool files do. Only
// names the extension gives progress pages are looked at: "z", a numeric
// address (or "unknown"), ".html"; every other file of the folder stays.
#pragma once

#include <chrono>
#include <string>

#include "common/background_sweeps.h"

namespace qxl {

inline constexpr std::chrono::seconds kStaleProgressAge{3600};
inline constexpr std::chrono::seconds kStaleProgressSweepInterval{60};

// Whether name is one a progress page is given.
bool IsProgressPageName(const std::string& name);

// Removes dir's progress pages unchanged for kStaleProgressAge; returns how
// many. Ends early once stop, when given, is set.
int RemoveStaleProgressPages(const std::string& dir, const SweepStop* stop = nullptr);

// The same in the background, at most once per kStaleProgressSweepInterval
// for each folder in this process.
void SweepStaleProgressPages(const std::string& dir);

}  // namespace qxl
