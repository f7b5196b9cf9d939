#include "intake/admission.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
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
                int32_t id = MakeUploadId(state.path());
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
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(local.insert(MakeUploadId(state / "missing")).second);
}

}  // namespace
}  // namespace qxl
