#include "actions/scan_verdict.h"

#include "actions/scan_command.h"
#include "common/text.h"
#include "config/config_keys.h"
#include "platform/process.h"

namespace qxl {
namespace {

constexpr int kStatusClean = 0;
constexpr int kStatusInfected = 1;

}  // namespace

ScanVerdict WaitForScan(std::string_view commandTemplate, std::string_view path,
                        std::chrono::seconds timeout) {
    if (ScanSwitchedOff(commandTemplate, path)) return ScanVerdict::SwitchedOff;
    using End = platform::WaitedRun::End;
    const platform::WaitedRun run = platform::RunAndWait(ScanCommandWords(commandTemplate, path), timeout);
    switch (run.end) {
        case End::NotStarted: return ScanVerdict::NotStarted;
        case End::TimedOut: return ScanVerdict::TimedOut;
        case End::Exited:
            if (run.status == kStatusClean) return ScanVerdict::Clean;
            if (run.status == kStatusInfected) return ScanVerdict::Infected;
            return ScanVerdict::Failed;
        case End::Signalled:
        case End::Lost: return ScanVerdict::Failed;
    }
    return ScanVerdict::Failed;
}

std::chrono::seconds ScanTimeout(std::string_view value) {
    const int32_t seconds = LeadingInt(value);
    return std::chrono::seconds(seconds < 1 ? 1 : seconds);
}

bool ScanVerdictAwaited(const Settings& settings) {
    return !IEquals(ReadProfileString(settings, key::VirusScanWait), "no");
}

ScanVerdict WaitForVirusScan(const Settings& settings, std::string_view path) {
    return WaitForScan(ReadProfileString(settings, key::VirusScan), path,
                       ScanTimeout(ReadProfileString(settings, key::VirusScanTimeout)));
}

}  // namespace qxl
