// SPDX-License-Identifier: Apache-2.0
#include "actions/virus_scan.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/temp_dir.h"

namespace qxl {
namespace {

using namespace std::chrono_literals;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

using Words = std::vector<std::string>;

// Tests how a configured command template and an uploaded file's path become a scanner run, from
// string handling up to real processes. ScanCommandWords and ScanCommandLine are held against
// tables of expected results. RunVirusScan reads its template from a settings file that the
// fixture rewrites between calls, and the script it starts records its own surroundings for the
// test to read back. WaitForScan takes the template directly and is given scripts whose exit
// status, signal or delay decides the verdict. The recording script reads /proc, so that test
// needs Linux.
TEST(ScanCommandTest, WordsKeepThePathWhole) {
    const std::string path = "/up/my \"odd\" file.txt";
    struct Case {
        const char* commandTemplate;
        Words words;
    };
    // The template is split into words before the path goes in, so blanks and quotes in the path
    // cannot split it. Only the first %s is replaced, so "scan %s %s" keeps a literal second one,
    // and %% is no escape but stays two characters. An empty pair of quotes still makes a word, an
    // unclosed quote runs to the end, and an empty template gives no words.
    const Case cases[] = {
        {"scan --quiet %s", {"scan", "--quiet", path}},
        {"scan \"%s\"", {"scan", path}},
        {"\"/opt/my scanner/scan\" -x %s", {"/opt/my scanner/scan", "-x", path}},
        {"scan --file=%s", {"scan", "--file=" + path}},
        {"scan %s %s", {"scan", path, "%s"}},
        {"scan 100%% %d %%s %s", {"scan", "100%%", "%d", "%%s", path}},
        {"scan 50%", {"scan", "50%"}},
        {"scan \"\" x", {"scan", "", "x"}},
        {"  scan\t-a   b  ", {"scan", "-a", "b"}},
        {"scan \"a b", {"scan", "a b"}},
        {"scan", {"scan"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandTemplate);
        EXPECT_EQ(ScanCommandWords(c.commandTemplate, path), c.words);
    }
}

TEST(ScanCommandTest, LineQuotesThePath) {
    struct Case {
        const char* commandTemplate;
        const char* path;
        const char* line;
    };
    // Here the result is one string, so the path gets quotes of its own to stay one argument. A
    // template without %s comes back unchanged and the path is not appended.
    const Case cases[] = {
        {"c:\\scan\\scan.exe /quiet %s", "d:\\uploads\\my file.txt",
         "c:\\scan\\scan.exe /quiet \"d:\\uploads\\my file.txt\""},
        {"none", "/up/a", "none"},
        {"none %s", "/up/a", "none \"/up/a\""},
        {"scan %% %s end", "/up/a", "scan %% \"/up/a\" end"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScanCommandLine(c.commandTemplate, c.path), c.line);
    }
}

class RunVirusScanTest : public ::testing::Test {
protected:
    void Configure(const std::string& virusScan) {
        Rewrite("[Security]\nVirusScan=" + virusScan + "\n");
    }
    // Each scan that follows is another request's: it reads the file as it is now.
    void Rewrite(const std::string& ini) {
        WriteFile(settings_.ConfigurationPath, ini);
        // A snapshot left from an earlier scan would otherwise stand for the old text of the file.
        settings_.profile = platform::ProfileSnapshot();
    }

    // Must stay declared before settings_, whose initializer already uses the directory; members
    // are built in the order of their declaration.
    TempDir dir_;
    Settings settings_ = [this] {
        Settings s;
        s.ConfigurationPath = dir_ / "quaxel.ini";
        return s;
    }();
};

TEST_F(RunVirusScanTest, NoneSwitchesScanningOff) {
    EXPECT_EQ(RunVirusScan(settings_, dir_ / "up.txt"), ScanResult::SwitchedOff);  // no file at all
    Rewrite("[Security]\nMaxsize=0\n");
    EXPECT_EQ(RunVirusScan(settings_, dir_ / "up.txt"), ScanResult::SwitchedOff);  // no key
    // The word counts in any letter case and with blanks around it, but only as the whole value;
    // "none %s" in the next test is a command.
    for (const char* value : {"none", "NONE", "NoNe", "  none  "}) {
        SCOPED_TRACE(value);
        Configure(value);
        EXPECT_EQ(RunVirusScan(settings_, dir_ / "up.txt"), ScanResult::SwitchedOff);
    }
}

TEST_F(RunVirusScanTest, ProgramsThatCannotStartGiveZero) {
    std::string notExecutable = dir_ / "scan.sh";
    WriteFile(notExecutable, "#!/bin/sh\n");
    ::chmod(notExecutable.c_str(), 0644);
    // In turn: a program called none, a missing file, a file without any execute bit, a directory,
    // an empty value, and an empty program name. An empty value is thus not the same as a missing
    // key, which switches scanning off.
    for (std::string value : {std::string("none %s"), std::string("/no/such/scanner %s"),
                              notExecutable + " %s", dir_.path() + " %s", std::string(""),
                              std::string("\"\" %s")}) {
        SCOPED_TRACE(value);
        Configure(value);
        EXPECT_EQ(RunVirusScan(settings_, dir_ / "up.txt"), ScanResult::NotStarted);
    }
}

// The scanner records what it was given and how it was started.
constexpr const char* kRecordingScanner =
    "#!/bin/sh\n"
    "out=\"$1\"; shift\n"
    "read -r _ _ _ _ _ sid _ < /proc/$$/stat\n"
    "streams=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done)\n"
    "fds=$(ls /proc/$$/fd | tr '\\n' ' ')\n"
    "{\n"
    "  echo \"$sid\"\n"
    "  echo \"$streams\"\n"
    "  echo \" $fds\"\n"
    "  echo \"$#\"\n"
    "  printf '%s\\0' \"$@\"\n"
    "} > \"$out.part\"\n"
    "mv \"$out.part\" \"$out\"\n";

// Polls until the file exists, for at most 2000 waits of 10 ms, about 20 seconds, and then tries
// to read it in either case. The scanner writes to a ".part" name and renames it when done, so a
// file found under the final name is complete.
std::string WaitForFile(const std::string& path) {
    // Only a bound on a wait for something the scanner does on its own.
    for (int i = 0; i < 2000 && !std::filesystem::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadFile(path);
}

TEST_F(RunVirusScanTest, ScannerGetsThePathAsOneArgumentAndRunsDetached) {
    const std::string scanner = dir_ / "scan.sh";
    WriteFile(scanner, kRecordingScanner);
    ::chmod(scanner.c_str(), 0755);
    const std::string stored = dir_ / "my \"odd\" file.txt";
    WriteFile(stored, "data");
    // A descriptor of ours that a careless start would hand down.
    int leaked = ::dup2(STDERR_FILENO, 57);
    // dup2 leaves close-on-exec unset on the new descriptor, so 57 would reach the scanner unless
    // the start closes it.
    ASSERT_EQ(leaked, 57);

    // The first argument tells the script where to write its record and is shifted off before it
    // counts the rest. The second template quotes both the program and %s, and must lead to the
    // same record as the first.
    const std::string templates[] = {scanner + " " + (dir_ / "rec1") + " %s",
                                     "\"" + scanner + "\" " + (dir_ / "rec2") + " \"%s\""};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(templates[i]);
        Configure(templates[i]);
        ASSERT_EQ(RunVirusScan(settings_, stored), ScanResult::Started);
        // The scanner is nobody's child of ours: nothing is left to reap.
        errno = 0;
        // With WNOHANG a running child would give 0 and a finished one its process id; -1 with
        // ECHILD means there is no child at all.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);

        std::string record = WaitForFile(dir_ / ("rec" + std::to_string(i + 1)));
        std::size_t pos = 0;
        // Takes the record apart line by line in the order the script wrote it: session id, the
        // targets of descriptors 0 to 2, the open descriptors, the argument count. What follows is
        // raw and is not read by lines.
        auto next = [&] {
            std::size_t end = record.find('\n', pos);
            std::string line = record.substr(pos, end - pos);
            pos = end + 1;
            return line;
        };
        EXPECT_NE(next(), std::to_string(::getsid(0)));  // a session of its own
        for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(next(), "/dev/null");
        // The script puts a blank before and after each number, so 57 is found as a whole and not
        // inside 157.
        EXPECT_EQ(next().find(" 57 "), std::string::npos);
        EXPECT_EQ(next(), "1");
        // The script ends each argument with a NUL, so comparing the whole rest shows that the
        // path arrived byte for byte with nothing after it.
        EXPECT_EQ(record.substr(pos), stored + std::string(1, '\0'));
    }
    ::close(leaked);
}

// The scan that is waited for.

std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
    std::string path = dir / name;
    test::WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(ScanVerdictTest, ExitStatusDecides) {
    // The path is the second argument because the templates for this script put --quiet first. A
    // path split at its blank would make the read fail.
    TempDir dir;
    // The scanner looks at the file it was given: its content is the status.
    const std::string scanner = Script(dir, "scan.sh", "read status < \"$2\"\nexit $status\n");
    // Dies by a signal and so has no exit status, which must count as Failed.
    const std::string stopper = Script(dir, "stop.sh", "kill -KILL $$\n");
    const std::string sleeper = Script(dir, "sleep.sh", "sleep 600\n");
    const std::string upload = dir / "my upload.txt";
    struct Case {
        std::string commandTemplate;
        std::string content;
        ScanVerdict verdict;
    };
    // Status 0 is Clean and 1 is Infected; other statuses, here 2 and 40, are Failed and never
    // pass as Clean. A scanner that could not start has a verdict apart from one that ran and
    // failed.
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
        // The one-second limit is far below the sleeper's 600 seconds, so that case ends in
        // TimedOut after about a second.
        EXPECT_EQ(WaitForScan(c.commandTemplate, upload, 1s), c.verdict);
    }
}

TEST(ScanVerdictTest, TimeoutIsWholeSecondsAtLeastOne) {
    // The leading integer counts, so " 7 s" gives 7. Text without a number counts as 0, and
    // whatever is below 1 is raised to 1.
    const std::pair<const char*, std::chrono::seconds> cases[] = {
        {"60", 60s}, {"", 1s}, {"0", 1s}, {"-5", 1s}, {"abc", 1s}, {" 7 s", 7s}, {"1", 1s},
    };
    for (const auto& [value, seconds] : cases) EXPECT_EQ(ScanTimeout(value), seconds) << value;
}

}  // namespace
}  // namespace qxl
