// SPDX-License-Identifier: Apache-2.0
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace qxl::platform {
namespace {

using test::TempDir;

// Has two LockFile objects compete for one path from two threads, then checks that an owner can
// lock repeatedly and that a lock file in a missing folder gives an unheld lock with its error.
TEST(LockFile, TwoOwnersExcludeEachOtherAndEachLocksAgain) {
    TempDir dir;
    const std::string path = dir / "upload.ini.lock";
    LockFile first, second;
    std::atomic<bool> secondHeld{false};
    {
        FileLockHold held = first.Lock(path);
        ASSERT_TRUE(held.Held());
        std::thread other([&] {
            FileLockHold hold = second.Lock(path);
            secondHeld = hold.Held();
        });
        // Gives the other thread time to reach Lock and wait there before the flag is looked at.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(secondHeld) << "the second owner got the lock while the first held it";
        // Released here: the other thread goes on.
        held = FileLockHold();
        // Joined only after the release: the other thread waits in Lock until then, and joining
        // earlier would never return.
        other.join();
        EXPECT_TRUE(secondHeld);
    }
    // The same owner locks again and again on its one descriptor.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(first.Lock(path).Held());
}

TEST(LockFile, MissingDirectoryHoldsNothingAndTellsWhy) {
    TempDir dir;
    LockFile file;
    FileLockHold hold = file.Lock(dir / "no/such/dir.lock");
    EXPECT_FALSE(hold.Held());
    EXPECT_EQ(hold.Error().value(), ENOENT);
}

// The note under the lock is the file's whole content after each write,
// whatever was there: a longer one cut off, one of the same length
// overwritten, and where the last content is not known, cut to fit too.
TEST(LockFile, ANoteReplacesWhatTheFileHeldWhateverItsLength) {
    TempDir dir;
    const std::string path = dir / "upload.ini.lock";
    LockFile file;
    FileLockHold held = file.Lock(path);
    ASSERT_TRUE(held.Held());
    struct Case {
        const char* note;
        bool sizeKnown;  // the size of what Content gave is passed on
    };
    for (const Case c : {Case{"quaxel-counter 1\n1000\n", true}, Case{"quaxel-counter 1\n1001\n", true},
                         Case{"quaxel-counter 1\n9\n", true}, Case{"quaxel-counter 1\n10000\n", true},
                         Case{"q\n", false}}) {
        SCOPED_TRACE(c.note);
        const std::optional<std::string> before = file.Content();
        ASSERT_TRUE(before);
        ASSERT_TRUE(file.SetContent(c.note, c.sizeKnown ? std::optional(before->size()) : std::nullopt));
        EXPECT_EQ(file.Content(), c.note);
    }
}

}  // namespace
}  // namespace qxl::platform
