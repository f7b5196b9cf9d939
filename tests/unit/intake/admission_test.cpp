// SPDX-License-Identifier: Apache-2.0
#include "intake/admission.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qxl {
namespace {

TEST(Maxsize, VerdictTable) {
    struct Case {
        int32_t limit;
        uint32_t length;
        int32_t verdict;
    } cases[] = {
        {0, 0xFFFFFFFFu, 0},             // no limit
        {1000, 999, 0},
        {1000, 1000, 1000},              // refused at equality
        {1000, 1001, 1000},
        {-1, 0, -1},                     // a negative limit refuses everything
        {-1, 5, -1},
        {1000, 0x80000000u, 1000},       // 2 GiB is not a negative number
        {1000, 0xFFFFFFFFu, 1000},
        {INT32_MAX, 0x80000000u, INT32_MAX},
        {INT32_MAX, 0x7FFFFFFEu, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaxsizeVerdict(c.limit, c.length), c.verdict) << c.limit << " vs " << c.length;
}

TEST(UploadId, FixedClockCases) {
    EXPECT_EQ(UploadIdAt(900000000, 0), 1515098112);
    EXPECT_EQ(UploadIdAt(900000000, 1), 1515098113);
    EXPECT_EQ(UploadIdAt(900000000, 16), 1515098112);  // the 17th repeats
    EXPECT_EQ(UploadIdAt(900000000, 15), 1515098127);
    // Always ten digits between 2^30 and 2^31 - 1.
    for (uint32_t t : {0u, 1u, 0x03FFFFFFu, 0x07FFFFFFu, 0xFFFFFFFFu}) {
        int32_t id = UploadIdAt(t, 15);
        EXPECT_GE(id, 1073741824);
        EXPECT_LE(id, 2147483647);
    }
}

TEST(UploadId, NextNeverRepeatsWhateverTheClockDoes) {
    const int32_t first = UploadIdAt(900000000, 0);  // 1515098112
    struct Case {
        const char* what;
        std::optional<int32_t> last;
        uint32_t now;
        int32_t next;
    } cases[] = {
        {"first ever", std::nullopt, 900000000, first},
        {"same second", first, 900000000, first + 1},
        {"17th in a second borrows the next second", first + 15, 900000000, first + 16},
        {"borrowed numbers are not handed out again", first + 20, 900000001, first + 21},
        {"a later second starts afresh", first + 3, 900000005, UploadIdAt(900000005, 0)},
        {"clock set back", first + 7, 899999000, first + 8},
        {"top of the range runs on at the bottom", INT32_MAX, 0x07FFFFFFu, 1073741824},
        {"time part wrapped since", UploadIdAt(0x07FFFFF0u, 3), 0x08000002u,
         UploadIdAt(0x08000002u, 0)},
        {"garbage last", 12, 900000000, first},
    };
    for (const Case& c : cases) EXPECT_EQ(NextUploadId(c.last, c.now), c.next) << c.what;
}

// Several processes on one machine, each beginning afresh, many uploads in
// the same second: no identifier twice, all of the ten-digit form.
TEST(UploadId, DistinctAcrossProcessesAndWithinASecond) {
    test::TempDir state;
    constexpr int kProcesses = 3, kEach = 40;
    int pipes[kProcesses][2];
    std::vector<pid_t> children;
    for (auto& p : pipes) {
        ASSERT_EQ(::pipe(p), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(p[0]);
            for (int i = 0; i < kEach; ++i) {
                int32_t id = MakeUploadId({state.path()});
                if (::write(p[1], &id, sizeof id) != sizeof id) ::_exit(2);
            }
            ::_exit(0);
        }
        ::close(p[1]);
        children.push_back(pid);
    }
    std::set<int32_t> seen;
    for (auto& p : pipes) {
        int32_t id;
        while (::read(p[0], &id, sizeof id) == sizeof id) {
            EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
            EXPECT_GE(id, 1073741824);
        }
        ::close(p[0]);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(seen.size(), std::size_t(kProcesses * kEach));
    // Without a usable state file the process still never repeats itself.
    std::set<int32_t> local;
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(local.insert(MakeUploadId({state / "missing"})).second);
}

// The last identifier lives in the first place that works: beside the
// configuration when it can be written there (an existing file included),
// else in the state folder. A place under a plain file cannot hold it, for
// root as for anyone.
TEST(UploadId, KeptInTheFirstPlaceThatWorks) {
    // A number from an hour ahead: the next one follows it only when it was
    // read from the file.
    const int32_t seed = UploadIdAt(uint32_t(std::time(nullptr)) + 3600, 5);
    struct Case {
        const char* label;
        bool configWorks, stateWorks;
        bool seedConfig, seedState;
        const char* keptIn;  // "config", "state" or "" (nowhere)
        bool follows;        // the identifier is seed + 1
    };
    const Case cases[] = {
        {"both work: beside the configuration", true, true, false, false, "config", false},
        {"an existing file beside the configuration stays in use", true, true, true, true, "config", true},
        {"configuration folder unusable: the state folder", false, true, false, true, "state", true},
        {"neither works: counted in the process", false, false, false, false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        test::WriteFile(dir / "plain", "");
        const std::string config = c.configWorks ? dir.path() : dir / "plain/config";
        const std::string state = c.stateWorks ? dir / "state" : dir / "plain/state";
        if (c.stateWorks) std::filesystem::create_directory(state);
        const std::string configFile = config + "/" + kUploadIdFile;
        const std::string stateFile = state + "/" + kUploadIdFile;
        if (c.seedConfig) test::WriteFile(configFile, std::to_string(seed));
        if (c.seedState) test::WriteFile(stateFile, std::to_string(seed));

        const int32_t id = MakeUploadId({config, state + "/"});
        EXPECT_EQ(id == seed + 1, c.follows) << id;
        const std::string kept = std::string(c.keptIn) == "config"  ? configFile
                                 : std::string(c.keptIn) == "state" ? stateFile
                                                                    : "";
        for (const std::string& file : {configFile, stateFile}) {
            if (file == kept) {
                EXPECT_EQ(test::ReadFile(file), std::to_string(id)) << file;
            } else if (file == stateFile && c.seedState) {
                EXPECT_EQ(test::ReadFile(file), std::to_string(seed)) << "untouched";
            } else {
                EXPECT_FALSE(std::filesystem::exists(file)) << file;
            }
        }
    }
}

TEST(UploadId, PlacesAreBesideTheConfigurationThenTheStateFolder) {
    ::setenv("QUAXEL_STATE_DIR", "/srv/state", 1);
    EXPECT_EQ(UploadIdDirectories("/etc/quaxel/upload.ini"),
              (std::vector<std::string>{"/etc/quaxel", "/srv/state/"}));
    ::unsetenv("QUAXEL_STATE_DIR");
    EXPECT_EQ(UploadIdDirectories("/srv/conf/files.ini"),
              (std::vector<std::string>{"/srv/conf", "/var/lib/quaxel/"}));
}

}  // namespace
}  // namespace qxl
