#include "actions/virus_scan.h"

#include "actions/scan_command.h"
#include "common/text.h"
#include "core/config_keys.h"
#include "platform/process.h"

namespace qxl {

namespace {
constexpr const char* kScanOff = "none";
}  // namespace

int RunVirusScan(const Settings& settings, const std::string& storedPath) {
    std::string commandTemplate = ReadProfileString(settings, key::VirusScan);
    // The built line, not the template: "none %s" is a program called none.
    if (IEquals(ScanCommandLine(commandTemplate, storedPath), kScanOff)) return kScanSwitchedOff;
    int error = platform::StartDetached(ScanCommandWords(commandTemplate, storedPath));
    return error == 0 ? kScanStarted : kScanNotStarted;
}

}  // namespace qxl
