// SPDX-License-Identifier: Apache-2.0
#include "actions/scan_verdict.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace qxl {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Runs real shell scripts through WaitForScan and checks how each way a scan can end becomes a
// verdict: an exit status, death by signal, running out of time, or never starting. Script writes
// such a program, makes it executable and returns its path, which the test puts at the front of a
// command template. ScanTimeout is checked on its own, as a conversion from setting text to
// seconds.
std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
    std::string path = dir / name;
    test::WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(ScanVerdictTest, ExitStatusDecides) {
    TempDir dir;
    // The scanner looks at the file it was given: its content is the status.
    const std::string scanner = Script(dir, "scan.sh", "read status < \"$2\"\nexit $status\n");
    // The shell kills itself, so the scan ends by a signal and leaves no exit status to judge.
    const std::string stopper = Script(dir, "stop.sh", "kill -KILL $$\n");
    const std::string sleeper = Script(dir, "sleep.sh", "sleep 600\n");
    // The blank in the name matters: split at it, the path would no longer arrive whole as $2.
    const std::string upload = dir / "my upload.txt";
    struct Case {
        std::string commandTemplate;
        std::string content;
        ScanVerdict verdict;
    };
    const Case cases[] = {
        {scanner + " --quiet %s", "0", ScanVerdict::Clean},
        {scanner + " --quiet \"%s\"", "1", ScanVerdict::Infected},
        {scanner + " --quiet %s", "2", ScanVerdict::Failed},
        {scanner + " --quiet %s", "40", ScanVerdict::Failed},
        {stopper + " %s", "", ScanVerdict::Failed},
        {sleeper + " %s", "", ScanVerdict::TimedOut},
        {dir / "missing-scanner" + " %s", "", ScanVerdict::NotStarted},
        {"", "", ScanVerdict::NotStarted},
        {"NONE", "", ScanVerdict::SwitchedOff},
        {"none %s", "", ScanVerdict::NotStarted},  // a program called none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandTemplate + " / " + c.content);
        test::WriteFile(upload, c.content + "\n");
        EXPECT_EQ(WaitForScan(c.commandTemplate, upload, 1s), c.verdict);
    }
}

TEST(ScanVerdictTest, TimeoutIsWholeSecondsAtLeastOne) {
    // Blanks before the digits and text after them are ignored, so " 7 s" gives 7; values without
    // digits or below 1 become 1.
    const std::pair<const char*, std::chrono::seconds> cases[] = {
        {"60", 60s}, {"", 1s}, {"0", 1s}, {"-5", 1s}, {"abc", 1s}, {" 7 s", 7s}, {"1", 1s},
    };
    for (const auto& [value, seconds] : cases) EXPECT_EQ(ScanTimeout(value), seconds) << value;
}

}  // namespace
}  // namespace qxl
