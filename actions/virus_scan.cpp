#include "actions/virus_scan.h"

#include "actions/scan_command.h"
#include "common/text.h"
#include "config/config_keys.h"
#include "platform/process.h"

namespace qxl {

namespace {
constexpr const char* kScanOff = "none";
}  // namespace

ScanResult RunVirusScan(const Settings& settings, const std::string& storedPath) {
    std::string commandTemplate = ReadProfileString(settings, key::VirusScan);
    // The built line, not the template: "none %s" is a program called none.
    if (IEquals(ScanCommandLine(commandTemplate, storedPath), kScanOff)) return ScanResult::SwitchedOff;
    const std::error_code error = platform::StartDetached(ScanCommandWords(commandTemplate, storedPath));
    return error ? ScanResult::NotStarted : ScanResult::Started;
}

}  // namespace qxl
