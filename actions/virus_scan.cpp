// SPDX-License-Identifier: Apache-2.0
#include "actions/virus_scan.h"

#include "actions/scan_command.h"
#include "config/config_keys.h"
#include "platform/process.h"

namespace qxl {

// Starts the configured command on one stored file and reports only whether it began. The
// switched-off test comes before the start, and the reason for a failed start goes no further.
ScanResult RunVirusScan(const Settings& settings, const std::string& storedPath) {
    std::string commandTemplate = ReadProfileString(settings, key::VirusScan);
    if (ScanSwitchedOff(commandTemplate, storedPath)) return ScanResult::SwitchedOff;
    const std::error_code error = platform::StartDetached(ScanCommandWords(commandTemplate, storedPath));
    return error ? ScanResult::NotStarted : ScanResult::Started;
}

}  // namespace qxl
