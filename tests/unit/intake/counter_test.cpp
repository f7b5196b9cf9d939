// SPDX-License-Identifier: Apache-2.0
#include "intake/counter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "common/text.h"
#include "config/config_keys.h"
#include "intake/local_file.h"
#include "platform/system.h"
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

// The settle time for a file someone else changed scales as the pauses do:
// 0 here, so that a file the test just wrote is written at once; the tests
// of editors at work set it themselves.
class Counter : public ::testing::Test {
protected:
    void SetUp() override { ::setenv(platform::kPauseScaleVariable, "0", 1); }
    void TearDown() override { ::unsetenv(platform::kPauseScaleVariable); }
};

TEST_F(Counter, NextValueFromTheStoredText) {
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
    for (const Case& c : cases) {
        IntakeEnv env(c.config);
        EXPECT_EQ(NextCounterValue(env.req.settings), c.next) << c.config;
        EXPECT_EQ(StoredCounter(env), std::to_string(c.next)) << c.config;
    }
}

TEST_F(Counter, KeepsTheRestOfTheFile) {
    IntakeEnv env("; comment\n[Quaxel]\nPrefix=doc\n[Internal]\nCounter=41\n");
    NextCounterValue(env.req.settings);
    EXPECT_EQ(test::ReadFile(env.configPath), "; comment\n[Quaxel]\nPrefix=doc\n[Internal]\nCounter=42\n");
}

TEST_F(Counter, RefusedFileStillUsesANumber) {
    IntakeEnv env("[Security]\nRejectExt=.EXE\n[Internal]\nCounter=9\n");
    env.req.info.RemoteFilename = "a.exe";
    EXPECT_EQ(CreateLocalFile(env.req).result, IntakeResult::ExtensionRefused);
    EXPECT_EQ(StoredCounter(env), "10");
}

TEST_F(Counter, ThreadsNeverShareANumber) {
    IntakeEnv env;
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::vector<int>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each a request of its own, as on a server's threads.
            for (int i = 0; i < kEach; ++i) {
                Settings request;
                request.ConfigurationPath = env.req.settings.ConfigurationPath;
                got[t].push_back(NextCounterValue(request));
            }
        });
    for (std::thread& t : threads) t.join();
    std::set<int> all;
    for (const auto& numbers : got) all.insert(numbers.begin(), numbers.end());
    EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
    EXPECT_EQ(*all.rbegin(), kThreads * kEach);
    EXPECT_EQ(StoredCounter(env), std::to_string(kThreads * kEach));
}

// Many threads at once on two configuration files (two mounts of one
// host): those that wait while another steps are served together, and each
// file's numbers stay its own, every one handed out once, the file left
// holding the last.
TEST_F(Counter, ThreadsOnTwoFilesAtOnceKeepEachFilesNumbersApart) {
    IntakeEnv first("[Internal]\nCounter=1000\n");
    IntakeEnv second("[Internal]\nCounter=5\n");
    const IntakeEnv* envs[] = {&first, &second};
    constexpr int kThreads = 16, kEach = 40;
    std::vector<std::vector<int>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                Settings request;
                request.ConfigurationPath = envs[t % 2]->req.settings.ConfigurationPath;
                got[t].push_back(NextCounterValue(request));
            }
        });
    for (std::thread& t : threads) t.join();
    for (int e = 0; e < 2; ++e) {
        SCOPED_TRACE(e == 0 ? "first file" : "second file");
        std::multiset<int> numbers;
        for (int t = e; t < kThreads; t += 2) numbers.insert(got[t].begin(), got[t].end());
        const int from = e == 0 ? 1001 : 6;
        const int count = kThreads / 2 * kEach;
        ASSERT_EQ(numbers.size(), std::size_t(count));
        EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()).size(), numbers.size()) << "a number was handed out twice";
        EXPECT_EQ(*numbers.begin(), from);
        EXPECT_EQ(*numbers.rbegin(), from + count - 1);
        EXPECT_EQ(StoredCounter(*envs[e]), std::to_string(from + count - 1));
    }
}

TEST_F(Counter, ProcessesSharingOneConfigurationNeverRepeat) {
    IntakeEnv env;
    constexpr int kChildren = 3, kEach = 40;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string mine;
            for (int i = 0; i < kEach; ++i) mine += std::to_string(NextCounterValue(env.req.settings)) + "\n";
            test::WriteFile(env.dir / ("child" + std::to_string(c)), mine);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::multiset<int> all;
    for (int c = 0; c < kChildren; ++c) {
        std::string numbers = test::ReadFile(env.dir / ("child" + std::to_string(c)));
        for (std::size_t at = 0, end; (end = numbers.find('\n', at)) != std::string::npos; at = end + 1)
            all.insert(std::stoi(numbers.substr(at, end - at)));
    }
    EXPECT_EQ(all.size(), std::size_t(kChildren * kEach));
    EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), all.size()) << "a number was handed out twice";
    EXPECT_EQ(StoredCounter(env), std::to_string(kChildren * kEach));
}

TEST_F(Counter, LockFileSitsBesideTheConfiguration) {
    IntakeEnv env;
    NextCounterValue(env.req.settings);
    EXPECT_EQ(CounterLockPath(env.req.settings), env.configPath + ".lock");
    EXPECT_TRUE(std::filesystem::exists(env.configPath + ".lock"));
}


// Editors write the operator's file while uploads number their files: one
// that truncates and writes (nano, `>`), one that writes over the old text
// and cuts it to length afterwards (a copy back), each in two pieces so that
// a reader can meet the file half written. Whatever the counter read in
// between, the file ends as the editor wrote it (its Counter line aside), no
// number is handed out twice, and the counter catches up once the edits stop.
TEST_F(Counter, AnEditorWritingTheFileInPlaceNeverLosesItsEdit) {
    enum class Editor { TruncateThenWrite, WriteThenCut };
    for (const Editor editor : {Editor::TruncateThenWrite, Editor::WriteThenCut}) {
        SCOPED_TRACE(editor == Editor::TruncateThenWrite ? "truncate, then write" : "write, then cut");
        IntakeEnv env("[Internal]\nCounter=1\n");
        ::setenv(platform::kPauseScaleVariable, "1", 1);
        auto edition = [](int n) {
            return "; edition " + std::to_string(n) + "\n[Quaxel]\nTargetDir=/srv/uploads/" +
                   std::string(std::size_t(n % 7), 'x') + "\nPrefixFiles=yes\n[Security]\nRejectExt=.PHP.EXE\n";
        };
        std::atomic<bool> done{false};
        std::vector<int> numbers;
        std::thread uploads([&] {
            while (!done) {
                Settings request;
                request.ConfigurationPath = env.configPath;
                numbers.push_back(NextCounterValue(request));
            }
        });
        int last = 0;
        for (int n = 1; n <= 300; ++n, last = n - 1) {
            const std::string text = edition(n);
            const std::size_t half = text.size() / 2;
            const int fd = ::open(env.configPath.c_str(),
                                  O_WRONLY | (editor == Editor::TruncateThenWrite ? O_TRUNC : 0));
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, text.data(), half), ssize_t(half));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ASSERT_EQ(::write(fd, text.data() + half, text.size() - half), ssize_t(text.size() - half));
            if (editor == Editor::WriteThenCut) ASSERT_EQ(::ftruncate(fd, off_t(text.size())), 0);
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        done = true;
        uploads.join();
        // The last edition stands, whole: the counter never added its line to
        // a file that was being written.
        EXPECT_EQ(test::ReadFile(env.configPath), edition(last));
        EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()).size(), numbers.size())
            << "a number was handed out twice";
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
        // Once the file has settled the counter writes its line again, after
        // the last number it handed out.
        ::setenv(platform::kPauseScaleVariable, "0", 1);
        const int next = NextCounterValue(env.req.settings);
        EXPECT_EQ(next, numbers.back() + 1);
        EXPECT_EQ(test::ReadFile(env.configPath), edition(last) + "\n[Internal]\nCounter=" + std::to_string(next) + "\n");
    }
}

// A value the operator wrote is the new last number; the counter's own
// value goes on from the last number handed out, even while a write that
// would move bytes (9 to 10) waits for a freshly edited file to settle.
TEST_F(Counter, TheOperatorsValueIsTakenAndWaitingWritesRepeatNoNumber) {
    IntakeEnv env("[Quaxel]\nTargetDir=/srv\n[Internal]\nCounter=8\n");
    EXPECT_EQ(NextCounterValue(env.req.settings), 9);
    test::WriteFile(env.configPath, "[Quaxel]\nTargetDir=/srv/b\n[Internal]\nCounter=9\n");
    ::setenv(platform::kPauseScaleVariable, "1", 1);
    // Just edited: 10 would move bytes, so the file keeps 9 for now.
    for (int expected : {10, 11, 12}) EXPECT_EQ(NextCounterValue(env.req.settings), expected);
    EXPECT_EQ(StoredCounter(env), "9");
    ::setenv(platform::kPauseScaleVariable, "0", 1);
    EXPECT_EQ(NextCounterValue(env.req.settings), 13);
    EXPECT_EQ(test::ReadFile(env.configPath), "[Quaxel]\nTargetDir=/srv/b\n[Internal]\nCounter=13\n");
    // The operator starts the numbers again.
    test::WriteFile(env.configPath, "[Quaxel]\nTargetDir=/srv\n[Internal]\nCounter=0\n");
    EXPECT_EQ(NextCounterValue(env.req.settings), 1);
    EXPECT_EQ(NextCounterValue(env.req.settings), 2);
    EXPECT_EQ(StoredCounter(env), "2");
}

// Where no lock file can be made beside the configuration (a folder the
// server may not write: here a folder in the lock file's place), the file
// itself is locked and written in place, and numbers still never repeat.
TEST_F(Counter, WithoutALockFileTheFileItselfIsWrittenInPlace) {
    IntakeEnv env("[Internal]\nCounter=9\n");
    std::filesystem::create_directory(CounterLockPath(env.req.settings));
    struct stat before {};
    ASSERT_EQ(::stat(env.configPath.c_str(), &before), 0);
    for (int expected : {10, 11, 12}) EXPECT_EQ(NextCounterValue(env.req.settings), expected);
    EXPECT_EQ(StoredCounter(env), "12");
    struct stat after {};
    ASSERT_EQ(::stat(env.configPath.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

}  // namespace
}  // namespace qxl
