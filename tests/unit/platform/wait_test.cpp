// SPDX-License-Identifier: Apache-2.0
// Running a program and waiting for its verdict within a deadline.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file.h"
#include "tests/support/temp_dir.h"

namespace qxl::platform {
namespace {

using namespace std::chrono_literals;
using End = WaitedRun::End;
using test::TempDir;

// Generous: a verdict that takes this long means the wait is broken.
constexpr auto kPlenty = 60s;

std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
    std::string path = dir / name;
    test::WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty()) return false;
    const char state = text[text.rfind(')') + 2];
    return state != 'Z' && state != 'X';
}

TEST(RunAndWaitTest, ReportsHowTheProgramEnded) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        End end;
        int status;
    };
    const Case cases[] = {
        {{"/bin/true"}, End::Exited, 0},
        {{"false"}, End::Exited, 1},  // looked up in $PATH
        {{"/bin/sh", "-c", "exit 2"}, End::Exited, 2},
        {{"/bin/sh", "-c", "exit 255"}, End::Exited, 255},
        {{"/bin/sh", "-c", "kill -TERM $$"}, End::Signalled, SIGTERM},
        // Standard input is /dev/null: a program that reads it does not wait.
        {{"/bin/cat"}, End::Exited, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        WaitedRun run = RunAndWait(c.args, kPlenty);
        EXPECT_EQ(run.end, c.end);
        EXPECT_EQ(run.status, c.status);
    }
}

TEST(RunAndWaitTest, ArgumentsArriveUnchangedWithoutAShell) {
    TempDir dir;
    const std::string out = dir / "args";
    const std::string echo = Script(dir, "echo.sh", "printf '%s\\n' \"$@\" > \"$1\"\n");
    WaitedRun run = RunAndWait({echo, out, "my file; rm -rf x", "$HOME", "*"}, kPlenty);
    ASSERT_EQ(run.end, End::Exited);
    EXPECT_EQ(test::ReadFile(out), out + "\nmy file; rm -rf x\n$HOME\n*\n");
}

TEST(RunAndWaitTest, ProgramsThatCannotStart) {
    TempDir dir;
    const std::string plain = dir / "plain";
    test::WriteFile(plain, "#!/bin/sh\n");
    ::chmod(plain.c_str(), 0644);
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{}, ENOENT},
        {{""}, ENOENT},
        {{"no-such-program-qxl"}, ENOENT},
        {{dir / "missing"}, ENOENT},
        {{plain}, EACCES},
    };
    for (const auto& [args, error] : cases) {
        WaitedRun run = RunAndWait(args, kPlenty);
        EXPECT_EQ(run.end, End::NotStarted);
        EXPECT_EQ(run.startError.value(), error);
    }
}

// At the deadline the program and the child it waits for are both stopped
// and nothing is left running.
TEST(RunAndWaitTest, DeadlineStopsTheWholeGroup) {
    TempDir dir;
    const std::string pids = dir / "pids";
    const std::string hang = Script(
        dir, "hang.sh", "sleep 600 &\necho $$ $! > \"$1.part\" && mv \"$1.part\" \"$1\"\nwait\n");
    const auto start = std::chrono::steady_clock::now();
    WaitedRun run = RunAndWait({hang, pids}, 1s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPlenty);
    EXPECT_EQ(run.end, End::TimedOut);

    std::ifstream in(pids);
    pid_t scanner = 0, child = 0;
    ASSERT_TRUE(in >> scanner >> child) << "the script never ran";
    EXPECT_FALSE(Running(scanner));
    EXPECT_FALSE(Running(child));
}

// A descendant that leaves the program's session (setsid) and is orphaned
// when its parent ends is still ended with the program: at the deadline, and
// when the program exits by itself, clean or not.
TEST(RunAndWaitTest, NoDescendantOutlivesTheCall) {
    TempDir dir;
    struct Case {
        const char* ending;  // what the scanner does once its descendant runs
        std::chrono::milliseconds timeout;
        End end;
        int status;
    };
    const Case cases[] = {
        {"exit 0\n", kPlenty, End::Exited, 0},
        {"exit 1\n", kPlenty, End::Exited, 1},
        {"sleep 600\n", 1s, End::TimedOut, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        const std::string pidFile = dir / "escaped";
        std::remove(pidFile.c_str());
        // The escaped process writes its own pid: setsid may fork first.
        const std::string scanner = Script(
            dir, "scanner.sh",
            "setsid sh -c 'echo $$ > \"$1.part\" && mv \"$1.part\" \"$1\" && exec sleep 1000' "
            "sh \"$1\" &\n"
            "while [ ! -s \"$1\" ]; do sleep 0.01; done\n" +
                std::string(c.ending));
        WaitedRun run = RunAndWait({scanner, pidFile}, c.timeout);
        EXPECT_EQ(run.end, c.end);
        EXPECT_EQ(run.status, c.status);

        std::ifstream in(pidFile);
        pid_t escaped = 0;
        ASSERT_TRUE(in >> escaped) << "the scanner never started its descendant";
        // Ended before the call returned, not merely signalled.
        EXPECT_FALSE(Running(escaped));
        if (Running(escaped)) ::kill(escaped, SIGKILL);
    }
}

// What the process had open when the scan began is not held by the scan:
// a pipe (or a client's connection) that the process closes meanwhile ends
// for its other side at once, not when the scan is over.
TEST(RunAndWaitTest, TheScanHoldsNoDescriptorOfTheCaller) {
    TempDir dir;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Fd readEnd(ends[0]), writeEnd(ends[1]);
    const std::string started = dir / "started", release = dir / "release";
    const std::string scanner = Script(
        dir, "scanner.sh",
        ": > \"$1\"\nwhile [ ! -e \"$2\" ]; do sleep 0.01; done\n");
    WaitedRun run;
    std::thread scan([&] { run = RunAndWait({scanner, started, release}, kPlenty); });
    const auto giveUp = std::chrono::steady_clock::now() + kPlenty;
    while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(10ms);

    writeEnd.Close();
    struct pollfd ended {readEnd.Get(), POLLIN, 0};
    // Generous: only a copy held by the scan keeps the end from coming.
    const int ready = ::poll(&ended, 1, 10000);
    test::WriteFile(release, "");
    scan.join();
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(ended.revents & POLLHUP);
    EXPECT_EQ(run.end, End::Exited);
}

}  // namespace
}  // namespace qxl::platform
