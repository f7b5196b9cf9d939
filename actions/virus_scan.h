// SPDX-License-Identifier: Apache-2.0
// The virus-scan hook: starts the configured scanner on a stored upload and
// does not wait for it.
#pragma once

#include <string>

#include "config/settings.h"

namespace qxl {

enum class ScanResult {
    NotStarted,   // the program could not be started
    Started,      // the program began to run
    SwitchedOff,  // the command line is "none"
};

// Reads Security/VirusScan now (not at the request's start), puts storedPath
// in place of its "%s" as one argument, and starts the program detached,
// without a shell (see ScanCommandWords). Its exit status is never read.
ScanResult RunVirusScan(const Settings& settings, const std::string& storedPath);

}  // namespace qxl
