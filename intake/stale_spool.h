// SPDX-License-Identifier: Apache-2.0
// Spool files that a killed or crashed process left behind. Every spool file
// carries the spool mark (intake/spool_file.h), and a live dump file a lock
// from its creation to its removal; a marked file without a lock and
// unchanged for an hour belongs to nobody. Nothing without the mark is ever
// removed: a client's file named like a spool file is the client's.
#pragma once

#include <chrono>
#include <string>

namespace qxl {

inline constexpr std::chrono::seconds kStaleSpoolAge{3600};
inline constexpr std::chrono::seconds kStaleSpoolSweepInterval{60};

// Removes the stale spool files of dir; returns how many.
int RemoveStaleSpoolFiles(const std::string& dir);

// The same, at most once per kStaleSpoolSweepInterval for each directory in
// this process (the first upload after the extension loads sweeps at once).
void SweepStaleSpoolFiles(const std::string& dir);

}  // namespace qxl
