// SPDX-License-Identifier: Apache-2.0
#include "intake/counter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "common/text.h"
#include "config/config_keys.h"
#include "intake/local_file.h"
#include "tests/support/intake_env.h"

namespace qxl {
namespace {

using test::IntakeEnv;

// The counter as the file holds it now (the request's own view of the file
// is the one its first read found).
std::string StoredCounter(const IntakeEnv& env) {
    // Reads by path instead of through the request's settings, which would show the value from
    // before the increment. Section, name, default and width come from the same key description.
    return platform::ReadProfileString(env.configPath, key::Counter.section, key::Counter.name,
                                       key::Counter.defaultValue, key::Counter.width);
}

TEST(Counter, NextValueFromTheStoredText) {
    struct Case {
        const char* config;
        int next;
    } cases[] = {
        {"", 1},  // no file at all: the file is created with the key
        {"[Internal]\nCounter=abc\n", 1},
        {"[Internal]\nCounter=41\n", 42},
        {"[Internal]\nCounter=  7 apples\n", 8},
        {"[Internal]\nCounter=-3\n", -2},
        {"[Internal]\nCounter=2147483647\n", -2147483647 - 1},  // wraps, as the text always did
    };
    // A new environment per case gives each its own configuration text, so no number carries over
    // from the case before.
    for (const Case& c : cases) {
        IntakeEnv env(c.config);
        // The number returned is also the one stored, so the file holds the last number handed
        // out, not the next. From "  7 apples" the call returns 8 and the file then holds plain
        // "8".
        EXPECT_EQ(NextCounterValue(env.req.settings), c.next) << c.config;
        EXPECT_EQ(StoredCounter(env), std::to_string(c.next)) << c.config;
    }
}

TEST(Counter, KeepsTheRestOfTheFile) {
    IntakeEnv env("; comment\n[Quaxel]\nPrefix=doc\n[Internal]\nCounter=41\n");
    NextCounterValue(env.req.settings);
    // The whole file is compared, so the comment line, the other section and their order must
    // survive the rewrite; 41 becoming 42 is the sole difference.
    EXPECT_EQ(test::ReadFile(env.configPath), "; comment\n[Quaxel]\nPrefix=doc\n[Internal]\nCounter=42\n");
}

TEST(Counter, RefusedFileStillUsesANumber) {
    // The refused upload moves the counter from 9 to 10, so the numbers of stored files may have
    // gaps.
    IntakeEnv env("[Security]\nRejectExt=.EXE\n[Internal]\nCounter=9\n");
    env.req.info.RemoteFilename = "a.exe";
    EXPECT_EQ(CreateLocalFile(env.req).result, IntakeResult::ExtensionRefused);
    EXPECT_EQ(StoredCounter(env), "10");
}

TEST(Counter, ThreadsNeverShareANumber) {
    IntakeEnv env;
    constexpr int kThreads = 4, kEach = 50;
    // Sized before the threads start, so the outer vector never moves, and each thread appends to
    // its own slot; no lock is needed here.
    std::vector<std::vector<int>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each a request of its own, as on a server's threads.
            for (int i = 0; i < kEach; ++i) {
                // Just the path is taken over from the shared environment. Settings keep the view
                // of the file from their first read, so reusing one object would not act like
                // separate requests.
                Settings request;
                request.ConfigurationPath = env.req.settings.ConfigurationPath;
                got[t].push_back(NextCounterValue(request));
            }
        });
    for (std::thread& t : threads) t.join();
    std::set<int> all;
    for (const auto& numbers : got) all.insert(numbers.begin(), numbers.end());
    // The set drops repeats, so 200 entries mean that no number was given twice. With counting
    // from 1, a largest value of 200 also means that none was skipped.
    EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
    EXPECT_EQ(*all.rbegin(), kThreads * kEach);
    EXPECT_EQ(StoredCounter(env), std::to_string(kThreads * kEach));
}

TEST(Counter, ProcessesSharingOneConfigurationNeverRepeat) {
    IntakeEnv env;
    constexpr int kChildren = 3, kEach = 40;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child cannot report a failed check to the parent's test run, so it passes its
        // numbers on through a file. It leaves by _exit, which skips the destructors of the
        // objects copied by the fork.
        if (pid == 0) {
            std::string mine;
            for (int i = 0; i < kEach; ++i) mine += std::to_string(NextCounterValue(env.req.settings)) + "\n";
            test::WriteFile(env.dir / ("child" + std::to_string(c)), mine);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // All children must have ended before their files are read, or a list could be missing or
    // incomplete.
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A multiset keeps repeats: its size proves that all 120 numbers arrived, and the comparison
    // with a plain set below then shows whether two were equal.
    std::multiset<int> all;
    for (int c = 0; c < kChildren; ++c) {
        std::string numbers = test::ReadFile(env.dir / ("child" + std::to_string(c)));
        // Relies on the newline after every number, the last included. For "1\n2\n" it takes 0 to
        // 1, then 2 to 3, and stops when the search from 4 finds nothing.
        for (std::size_t at = 0, end; (end = numbers.find('\n', at)) != std::string::npos; at = end + 1)
            all.insert(std::stoi(numbers.substr(at, end - at)));
    }
    EXPECT_EQ(all.size(), std::size_t(kChildren * kEach));
    EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), all.size()) << "a number was handed out twice";
    EXPECT_EQ(StoredCounter(env), std::to_string(kChildren * kEach));
}

TEST(Counter, LockFileSitsBesideTheConfiguration) {
    IntakeEnv env;
    // One number must be taken first. The check below runs after that call has returned, so the
    // lock file is expected to stay in place.
    NextCounterValue(env.req.settings);
    EXPECT_EQ(CounterLockPath(env.req.settings), env.configPath + ".lock");
    EXPECT_TRUE(std::filesystem::exists(env.configPath + ".lock"));
}

}  // namespace
}  // namespace qxl
