// SPDX-License-Identifier: Apache-2.0
// Spool files that a killed or crashed process left behind. Every spool file
// carries the spool mark (intake/spool_file.h), and a live dump file a lock
// from its creation to its removal; a marked file without a lock and
// unchanged for an hour belongs to nobody. Nothing without the mark is ever
// removed: a client's file named like a spool file is the client's.
#pragma once

#include <chrono>
#include <string>

#include "common/background_sweeps.h"

namespace qxl {

inline constexpr std::chrono::seconds kStaleSpoolAge{3600};
inline constexpr std::chrono::seconds kStaleSpoolSweepInterval{60};

// Removes the stale spool files of dir; returns how many. Ends early once
// stop, when given, is set.
int RemoveStaleSpoolFiles(const std::string& dir, const SweepStop* stop = nullptr);

// The same in the background (common/background_sweeps.h), at most once per
// kStaleSpoolSweepInterval for each directory in this process (the first
// upload after the extension loads asks at once).
void SweepStaleSpoolFiles(const std::string& dir);

}  // namespace qxl
