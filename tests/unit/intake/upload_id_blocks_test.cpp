// SPDX-License-Identifier: Apache-2.0
#include "intake/upload_id_blocks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "intake/admission.h"
#include "tests/support/temp_dir.h"

namespace qxl {
namespace {

constexpr uint32_t kNow = 900000000;  // UploadIdAt(kNow, 0) == 1515098112

int32_t Stored(const std::string& file) { return std::stoi(test::ReadFile(file)); }

// Runs body in a child process that writes each identifier it takes to a
// pipe; returns the child and the pipe's reading end.
template <typename Body>
std::pair<pid_t, int> InChild(Body body) {
    int p[2];
    if (::pipe(p) != 0) return {-1, -1};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        body([&](int32_t id) {
            if (::write(p[1], &id, sizeof id) != sizeof id) ::_exit(2);
        });
        ::_exit(0);
    }
    ::close(p[1]);
    return {pid, p[0]};
}

std::vector<int32_t> Collect(std::pair<pid_t, int> child, int* status) {
    std::vector<int32_t> ids;
    int32_t id;
    while (::read(child.second, &id, sizeof id) == sizeof id) ids.push_back(id);
    ::close(child.second);
    ::waitpid(child.first, status, 0);
    return ids;
}

// Many uploads in one second: the numbers run on one after another, as they
// did when each took the lock, and the file never holds less than the last
// one handed out; given back, it holds exactly that one.
TEST(UploadIdBlocks, ABusyProcessHandsOutTheSameNumbersAsBefore) {
    test::TempDir dir;
    const std::string file = dir / kUploadIdFile;
    UploadIdBlocks blocks;
    std::optional<int32_t> last;
    for (int i = 0; i < 500; ++i) {
        const std::optional<int32_t> id = blocks.Next(file, kNow);
        ASSERT_TRUE(id);
        ASSERT_EQ(*id, NextUploadId(last, kNow)) << i;
        ASSERT_GE(Stored(file), *id);
        ASSERT_LT(Stored(file) - *id, int32_t(kMostUploadIds));
        last = id;
    }
    blocks.ReturnUnused();
    EXPECT_EQ(Stored(file), *last);
    // A new process (or this one started again) follows on.
    EXPECT_EQ(UploadIdBlocks().Next(file, kNow), *last + 1);
}

// At one upload a second and less, every upload starts at the clock, as
// before: a block the clock has passed is left.
TEST(UploadIdBlocks, TheClockPassingABlockStartsTheNextAtTheClock) {
    test::TempDir dir;
    const std::string file = dir / kUploadIdFile;
    UploadIdBlocks blocks;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(blocks.Next(file, kNow));  // a long block now
    EXPECT_EQ(blocks.Next(file, kNow + 100), UploadIdAt(kNow + 100, 0));
    EXPECT_EQ(Stored(file), UploadIdAt(kNow + 100, 0));  // its unused numbers taken back
    for (uint32_t t = kNow + 101; t < kNow + 110; ++t) {
        EXPECT_EQ(blocks.Next(file, t), UploadIdAt(t, 0));
        EXPECT_EQ(Stored(file), UploadIdAt(t, 0));
    }
}

// Two processes taking numbers at once from one file, in the same second
// (blocks as long as they get): no number twice.
TEST(UploadIdBlocks, TwoProcessesNeverShareANumber) {
    test::TempDir dir;
    const std::string file = dir / kUploadIdFile;
    auto take = [&](auto emit) {
        UploadIdBlocks blocks;
        for (int i = 0; i < 600; ++i) {
            if (const std::optional<int32_t> id = blocks.Next(file, kNow)) emit(*id);
            else ::_exit(3);
        }
        blocks.ReturnUnused();
    };
    const auto a = InChild(take);
    const auto b = InChild(take);
    int statusA = 0, statusB = 0;
    std::vector<int32_t> ids = Collect(a, &statusA);
    const std::vector<int32_t> more = Collect(b, &statusB);
    EXPECT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0);
    EXPECT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0);
    ids.insert(ids.end(), more.begin(), more.end());
    EXPECT_EQ(ids.size(), 1200u);
    EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), ids.size()) << "a number twice";
    // Every number in the file's range was someone's or was skipped, none ahead of it.
    EXPECT_GE(Stored(file), *std::max_element(ids.begin(), ids.end()));
}

// A process killed in the middle of a block: the rest of its block is
// skipped, never handed out again, and the next process goes on after it.
TEST(UploadIdBlocks, ACrashOnlySkipsNumbers) {
    test::TempDir dir;
    const std::string file = dir / kUploadIdFile;
    const auto child = InChild([&](auto emit) {
        UploadIdBlocks blocks;
        for (int i = 0; i < 40; ++i) emit(*blocks.Next(file, kNow));  // in a block of 16 by now
        ::raise(SIGKILL);
    });
    int status = 0;
    const std::vector<int32_t> theirs = Collect(child, &status);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(theirs.size(), 40u);
    const int32_t highest = *std::max_element(theirs.begin(), theirs.end());
    EXPECT_GT(Stored(file), highest);  // reserved beyond what it used
    const std::optional<int32_t> next = UploadIdBlocks().Next(file, kNow);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, Stored(file));
    EXPECT_GT(*next, highest);
}

// A process forked while its parent holds a block with numbers left takes
// none of them: parent and child go on with numbers of their own.
TEST(UploadIdBlocks, AForkedCopyNeverUsesItsParentsBlock) {
    test::TempDir dir;
    const std::string file = dir / kUploadIdFile;
    UploadIdBlocks blocks;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(blocks.Next(file, kNow));  // blocks of 1, 2, 4
    const auto child = InChild([&](auto emit) {
        for (int i = 0; i < 5; ++i) emit(*blocks.Next(file, kNow));
    });
    int status = 0;
    const std::vector<int32_t> theirs = Collect(child, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::set<int32_t> all(theirs.begin(), theirs.end());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(all.insert(*blocks.Next(file, kNow)).second);
    EXPECT_EQ(all.size(), 10u);
}

// Another process reserved after this one: giving back must not lower the
// file below that other block.
TEST(UploadIdBlocks, GivingBackLeavesALaterBlockAlone) {
    test::TempDir dir;
    const std::string file = dir / kUploadIdFile;
    UploadIdBlocks first, second;
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(first.Next(file, kNow));  // blocks 1, 2, 4, 8: 7 left
    const std::optional<int32_t> theirs = second.Next(file, kNow);
    ASSERT_TRUE(theirs);
    first.ReturnUnused();
    EXPECT_EQ(Stored(file), *theirs);
    EXPECT_EQ(first.Next(file, kNow), *theirs + 1);
}

TEST(UploadIdBlocks, NumbersRunOnAroundTheRing) {
    EXPECT_EQ(AdvanceUploadId(1073741824, 0), 1073741824);
    EXPECT_EQ(AdvanceUploadId(2147483647, 1), 1073741824);
    EXPECT_EQ(AdvanceUploadId(2147483600, 63), 1073741839);
}

}  // namespace
}  // namespace qxl
