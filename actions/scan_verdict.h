// SPDX-License-Identifier: Apache-2.0
// The virus scan that is waited for: the scanner's exit status decides
// whether a stored upload may stay.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace qxl {

enum class ScanVerdict {
    Clean,        // exit status 0
    Infected,     // exit status 1
    Failed,       // any other status, or ended by a signal, or status lost
    TimedOut,     // still running at the timeout; it was killed
    NotStarted,   // the program could not be started
    SwitchedOff,  // the command line is "none"
};

// Runs the scan command for path as the detached scan does (the template's
// words, "%s" replaced by the path as one argument, no shell) and waits for
// it at most `timeout`. Exit statuses are read the way common scanners report
// them (clamscan, clamdscan and most others): 0 clean, 1 infected, anything
// else an error.
ScanVerdict WaitForScan(std::string_view commandTemplate, std::string_view path,
                        std::chrono::milliseconds timeout);

// The VirusScanTimeout value as a duration: its leading integer in seconds,
// at least 1 (a scan cannot be waited for in no time).
std::chrono::seconds ScanTimeout(std::string_view value);

// Whether Security/VirusScanWait asks for the verdict: anything but "no",
// as with the other yes/no switches.
bool ScanVerdictAwaited(const Settings& settings);

// When the waited scans of one request must be over: VirusScanTimeout from
// now. The timeout bounds all of a request's files together, not each one.
std::chrono::steady_clock::time_point ScanDeadline(const Settings& settings);

// WaitForScan with Security/VirusScan read now, waiting no longer than the
// deadline; TimedOut without starting anything when it has passed.
ScanVerdict WaitForVirusScan(const Settings& settings, std::string_view path,
                             std::chrono::steady_clock::time_point deadline);

}  // namespace qxl
