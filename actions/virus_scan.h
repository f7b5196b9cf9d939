// The virus-scan hook: starts the configured scanner on a stored upload and
// does not wait for it.
#pragma once

#include <string>

#include "core/settings.h"

namespace qxl {

// Results.
inline constexpr int kScanNotStarted = 0;   // the program could not be started
inline constexpr int kScanStarted = 1;      // the program began to run
inline constexpr int kScanSwitchedOff = 10; // the command line is "none"

// Reads Security/VirusScan now (not at the request's start), puts storedPath
// in place of its "%s" as one argument, and starts the program detached,
// without a shell (see ScanCommandWords). Its exit status is never read.
int RunVirusScan(const Settings& settings, const std::string& storedPath);

}  // namespace qxl
