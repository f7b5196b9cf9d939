// SPDX-License-Identifier: Apache-2.0
#include "actions/virus_scan.h"

#include "common/text.h"
#include "config/config_keys.h"
#include "config/policy.h"
#include "platform/process.h"

namespace qxl {
namespace {

// Where the path goes: the first "%s" not part of a "%%" pair; npos if none.
std::size_t FindPathMark(std::string_view text) {
    // Written as i + 1 < size because size - 1 would wrap round on an empty text; a lone "%" at
    // the very end cannot match.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (text[i + 1] == 's') return i;
        // Steps over the pair: in "%%s" the "s" is then plain text and there is no mark, while
        // "%%%s" has its mark at 2.
        if (text[i + 1] == '%') ++i;
    }
    return std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr int kStatusClean = 0;
constexpr int kStatusInfected = 1;

}  // namespace

// With the path /up/a b, the template scan --in="%s" -q gives three words: scan, --in=/up/a b and
// -q. An empty or all-blank template gives no words.
std::vector<std::string> ScanCommandWords(std::string_view commandTemplate, std::string_view path) {
    const std::size_t mark = FindPathMark(commandTemplate);
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < commandTemplate.size(); ++i) {
        char c = commandTemplate[i];
        // The path is added whole and not looked at character by character, so blanks or quotes in
        // it cannot end the word. Without a mark this is npos, which i never reaches.
        if (i == mark) {
            word += path;
            inWord = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;  // "" is an empty word of its own
        } else if (IsBlank(c) && !quoted) {
            // inWord decides, not whether the word is empty: "" gives an empty argument, while a
            // run of blanks gives none.
            if (inWord) words.push_back(std::move(word));
            // A string that was moved from may hold anything, so it is cleared before the next
            // word is built.
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank after it to end it; an unclosed quote also ends here, its blanks
    // kept.
    if (inWord) words.push_back(std::move(word));
    return words;
}

bool ScanSwitchedOff(std::string_view commandTemplate, std::string_view path) {
    return IEquals(ScanCommandLine(commandTemplate, path), "none");
}

std::string ScanCommandLine(std::string_view commandTemplate, std::string_view path) {
    const std::size_t mark = FindPathMark(commandTemplate);
    if (mark == std::string_view::npos) return std::string(commandTemplate);
    std::string line(commandTemplate.substr(0, mark));
    line += '"';
    line += path;
    line += '"';
    // mark + 2 is at most the template's size, since a mark is found only with an "s" after it.
    // The template scan %s -q with the path /a gives scan "/a" -q.
    line += commandTemplate.substr(mark + 2);
    return line;
}

ScanResult RunVirusScan(const Settings& settings, const std::string& storedPath) {
    const std::string& commandTemplate = PolicyOf(settings).virusScan;
    if (ScanSwitchedOff(commandTemplate, storedPath)) return ScanResult::SwitchedOff;
    const std::error_code error =
        platform::StartDetached(ScanCommandWords(commandTemplate, storedPath));
    return error ? ScanResult::NotStarted : ScanResult::Started;
}

ScanVerdict WaitForScan(std::string_view commandTemplate, std::string_view path,
                        std::chrono::milliseconds timeout) {
    if (ScanSwitchedOff(commandTemplate, path)) return ScanVerdict::SwitchedOff;
    using End = platform::WaitedRun::End;
    const platform::WaitedRun run =
        platform::RunAndWait(ScanCommandWords(commandTemplate, path), timeout);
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
    // Reached only if end holds none of the values above; the answer is then Failed, which MayStay
    // turns down.
    return ScanVerdict::Failed;
}

std::chrono::seconds ScanTimeout(std::string_view value) {
    return std::chrono::seconds(NumberHeld(key::VirusScanTimeout.rule.numberRule, value));
}

bool ScanVerdictAwaited(const Settings& settings) { return PolicyOf(settings).virusScanWait; }

// Each call starts a fresh allowance, so it is taken once for all the files: with 60 s, two scans
// of 25 s leave the third 10 s.
std::chrono::steady_clock::time_point ScanDeadline(const Settings& settings) {
    return std::chrono::steady_clock::now() + PolicyOf(settings).virusScanTimeout;
}

ScanVerdict WaitForVirusScan(const Settings& settings, std::string_view path,
                             std::chrono::steady_clock::time_point deadline) {
    const std::string& command = PolicyOf(settings).virusScan;
    if (ScanSwitchedOff(command, path)) return ScanVerdict::SwitchedOff;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Covers a deadline already past as well, so WaitForScan is given at least 1 ms.
    if (left <= std::chrono::milliseconds::zero()) return ScanVerdict::TimedOut;
    return WaitForScan(command, path, left);
}

bool MayStay(ScanVerdict verdict) {
    return verdict == ScanVerdict::Clean || verdict == ScanVerdict::SwitchedOff;
}

WaitedScans ScanHeldFiles(Request& req, HeldFiles& held, IntakeResult parsed) {
    WaitedScans waited;
    waited.result = parsed;
    const auto deadline = ScanDeadline(req.settings);
    for (HeldFile& file : held) {
        UploadedFile& part = req.parts.files[file.Part()];
        const ScanVerdict verdict = WaitForVirusScan(req.settings, file.ScanPath(), deadline);
        if (!MayStay(verdict)) {
            file.Discard();
            // The part stays in the list without a path, so that the Part() numbers of later files
            // still fit.
            part.storedPath.clear();
            waited.scans.push_back({&part, file.FinalPath(), verdict});
            continue;
        }
        const IntakeResult named = file.Name(req);
        if (named != IntakeResult::Stored) {
            part.storedPath.clear();
            part.size.reset();
            req.parts.files.resize(file.Part() + 1);
            waited.result = named;
            // Leaves before the push_back below, so a file that passed its scan but got no name
            // has no entry in scans.
            break;
        }
        waited.scans.push_back({&part, file.FinalPath(), verdict});
    }
    held.clear();  // the files after one that could not be named go unnamed
    return waited;
}

}  // namespace qxl
