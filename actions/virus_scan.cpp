// SPDX-License-Identifier: Apache-2.0
#include "actions/virus_scan.h"

#include "actions/scan_command.h"
#include "config/policy.h"
#include "platform/process.h"

namespace qxl {

ScanResult RunVirusScan(const Settings& settings, const std::string& storedPath) {
    const std::string& commandTemplate = PolicyOf(settings).virusScan;
    if (ScanSwitchedOff(commandTemplate, storedPath)) return ScanResult::SwitchedOff;
    const std::error_code error = platform::StartDetached(ScanCommandWords(commandTemplate, storedPath));
    return error ? ScanResult::NotStarted : ScanResult::Started;
}

}  // namespace qxl
