// SPDX-License-Identifier: Apache-2.0
// The virus scan of stored uploads: the command template (a program and its
// arguments, "%s" standing for the stored file's path), the scan that is
// started and not waited for, the scan whose exit status decides whether an
// upload may stay, and the waited scans of every file an upload stored whole
// (VirusScanWait), before any of them takes its name.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "intake/held_file.h"
#include "intake/intake_result.h"
#include "request/request.h"

namespace qxl {

// The template's words for starting the program without a shell. Words are
// separated by blanks and tabs; double quotes group blanks into a word and
// are removed. The first "%s", quoted or not, becomes the path, inside its
// word, so the path always stays within one argument whatever it holds.
// Every other "%" sequence ("%%", "%d", a second "%s") stays as written.
std::vector<std::string> ScanCommandWords(std::string_view commandTemplate, std::string_view path);

// The command line as text: the template with "\"path\"" in place of its
// first "%s" (the template unchanged when it has none). Compared with "none"
// to tell whether scanning is switched off.
std::string ScanCommandLine(std::string_view commandTemplate, std::string_view path);

// Whether the built command line (not the template: "none %s" names a
// program called none) is "none", in any case.
bool ScanSwitchedOff(std::string_view commandTemplate, std::string_view path);

enum class ScanResult {
    NotStarted,   // the program could not be started
    Started,      // the program began to run
    SwitchedOff,  // the command line is "none"
};

// Reads Security/VirusScan now (not at the request's start), puts storedPath
// in place of its "%s" as one argument, and starts the program detached,
// without a shell (see ScanCommandWords). Its exit status is never read.
ScanResult RunVirusScan(const Settings& settings, const std::string& storedPath);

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

struct FileScan {
    UploadedFile* file;  // a part of req.parts; its storedPath names the file once it has passed
    std::string path;    // the name the file takes, or would have taken, for its log line
    ScanVerdict verdict;
};

// Whether a file with this verdict may be stored.
bool MayStay(ScanVerdict verdict);

// The scans of an upload's files, and the upload's result once they are
// named.
struct WaitedScans {
    std::vector<FileScan> scans;
    IntakeResult result = IntakeResult::Stored;
};

// Scans each held file where it waits (HeldFile::ScanPath, never under its
// final name), one after the other, all within one VirusScanTimeout: a
// hanging scanner costs the upload the timeout once. A file that passes
// takes its name at once; one that may not stay is removed without ever
// having had it, and its part names no stored file. Should a file that
// passed not take its name (another upload took it meanwhile), the upload
// ends there, as a parse that failed at that part: the result is that
// failure, the part names no stored file, and the later files are removed
// unscanned, their parts dropped. Otherwise the result is `parsed`.
// `held` is empty afterwards.
WaitedScans ScanHeldFiles(Request& req, HeldFiles& held, IntakeResult parsed);

}  // namespace qxl
