// Dump files that a killed or crashed process left behind. Every live dump
// file carries a lock from its creation to its removal; a generated one
// ("~qxl*.tmp") without a lock and unchanged for an hour belongs to nobody.
#pragma once

#include <chrono>
#include <string>

namespace qxl {

inline constexpr std::chrono::seconds kStaleSpoolAge{3600};
inline constexpr std::chrono::seconds kStaleSpoolSweepInterval{60};

// Whether a name is one the spool generates.
bool IsGeneratedDumpName(const std::string& name);

// Removes the stale generated dump files of dir; returns how many.
int RemoveStaleSpoolFiles(const std::string& dir);

// The same, at most once per kStaleSpoolSweepInterval for each directory in
// this process (the first upload after the extension loads sweeps at once).
void SweepStaleSpoolFiles(const std::string& dir);

}  // namespace qxl
