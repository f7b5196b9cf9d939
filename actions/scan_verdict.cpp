// SPDX-License-Identifier: Apache-2.0
#include "actions/scan_verdict.h"

#include "actions/scan_command.h"
#include "common/text.h"
#include "config/config_keys.h"
#include "config/policy.h"
#include "platform/process.h"

namespace qxl {
namespace {

// Turns a scanner's exit status into a verdict and fits several scans under one shared deadline. A
// caller takes ScanDeadline once and passes that same moment to WaitForVirusScan for each file,
// which hands WaitForScan only the time still left. Nothing is kept between calls; the command is
// taken from the settings each time.
constexpr int kStatusClean = 0;
constexpr int kStatusInfected = 1;

}  // namespace

ScanVerdict WaitForScan(std::string_view commandTemplate, std::string_view path,
                        std::chrono::milliseconds timeout) {
    if (ScanSwitchedOff(commandTemplate, path)) return ScanVerdict::SwitchedOff;
    using End = platform::WaitedRun::End;
    const platform::WaitedRun run = platform::RunAndWait(ScanCommandWords(commandTemplate, path), timeout);
    switch (run.end) {
        case End::NotStarted: return ScanVerdict::NotStarted;
        case End::TimedOut: return ScanVerdict::TimedOut;
        case End::Exited:
            if (run.status == kStatusClean) return ScanVerdict::Clean;
            if (run.status == kStatusInfected) return ScanVerdict::Infected;
            // Any status but 0 and 1 lands here, so a scanner that exits with 2 gives Failed and
            // cannot pass for Clean.
            return ScanVerdict::Failed;
        case End::Signalled:
        case End::Lost: return ScanVerdict::Failed;
    }
    return ScanVerdict::Failed;
}

std::chrono::seconds ScanTimeout(std::string_view value) {
    return std::chrono::seconds(NumberHeld(key::VirusScanTimeout.rule.numberRule, value));
}

bool ScanVerdictAwaited(const Settings& settings) { return PolicyOf(settings).virusScanWait; }

std::chrono::steady_clock::time_point ScanDeadline(const Settings& settings) {
    return std::chrono::steady_clock::now() + PolicyOf(settings).virusScanTimeout;
}

ScanVerdict WaitForVirusScan(const Settings& settings, std::string_view path,
                             std::chrono::steady_clock::time_point deadline) {
    const std::string& command = PolicyOf(settings).virusScan;
    // Asked before the deadline, so that with scanning off a file gives SwitchedOff even when the
    // time is used up.
    if (ScanSwitchedOff(command, path)) return ScanVerdict::SwitchedOff;
    // The cast cuts off fractions: 0.6 ms left becomes 0 and counts as TimedOut.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return ScanVerdict::TimedOut;
    return WaitForScan(command, path, left);
}

}  // namespace qxl
