// SPDX-License-Identifier: Apache-2.0
#include "intake/stale_spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/spool_mark.h"
#include "tests/support/temp_dir.h"

namespace qxl {
namespace {

namespace fs = std::filesystem;

void Age(const std::string& path, std::chrono::minutes by) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

platform::Fd Open(const std::string& path) { return platform::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

void Mark(const std::string& path) { ASSERT_FALSE(platform::SetSpoolMark(Open(path).Get())); }

// Only spool files of dead processes go: marked, unlocked and unchanged for
// an hour. A file without the mark stays whatever its name and age (a client
// may upload "~qxl-invoice.tmp"); a live upload's file and a recent one stay.
TEST(StaleSpool, RemovesOnlyMarkedUnlockedOldFiles) {
    test::TempDir dir;
    using std::chrono::minutes;
    struct File {
        const char* name;
        bool marked;
        minutes age;
        bool locked;
        bool removed;
    } files[] = {
        // stored files, of any name, however old
        {"~qxl-invoice.tmp", false, minutes(24 * 60), false, false},
        {"~qxl00000001.tmp", false, minutes(24 * 60), false, false},
        {"~qxl0badf00d.tmp", false, minutes(120), false, false},
        {"upload.dat", false, minutes(120), false, false},
        {"photo.jpg", false, minutes(24 * 60), false, false},
        // spool files of dead processes: generated and fixed names alike
        {"~qxl1badf00d.tmp", true, minutes(61), false, true},
        {"~qxl00000002.tmp", true, minutes(24 * 60), false, true},
        {"fixed-dump.dat", true, minutes(120), false, true},
        // a live upload's spool file, however old it looks
        {"~qxl0000live.tmp", true, minutes(120), true, false},
        // a recent one, whose process may still be writing it
        {"~qxl000fresh.tmp", true, minutes(59), false, false},
    };
    std::vector<platform::Fd> holds;
    for (const File& f : files) {
        const std::string path = dir / f.name;
        test::WriteFile(path, "body");
        if (f.marked) Mark(path);
        Age(path, f.age);
        if (f.locked) {
            holds.push_back(Open(path));
            ASSERT_TRUE(platform::MarkInUse(holds.back().Get()));
        }
    }
    // Only regular files: a marked directory stays, and so does a link (and
    // what it points at, outside the directory).
    fs::create_directory(dir / "~qxl000adir.tmp");
    Mark(dir / "~qxl000adir.tmp");
    Age(dir / "~qxl000adir.tmp", minutes(120));
    test::TempDir outside;
    test::WriteFile(outside / "target", "not ours");
    Mark(outside / "target");
    Age(outside / "target", minutes(120));
    fs::create_symlink(outside / "target", dir / "~qxl000link.tmp");

    EXPECT_EQ(RemoveStaleSpoolFiles(dir.path()), 3);
    for (const File& f : files) EXPECT_EQ(fs::exists(dir / f.name), !f.removed) << f.name;
    EXPECT_TRUE(fs::exists(dir / "~qxl000adir.tmp"));
    EXPECT_TRUE(fs::is_symlink(dir / "~qxl000link.tmp"));
    EXPECT_TRUE(fs::exists(outside / "target"));
}

// A file marked in use stays however old it is, and goes once closed.
TEST(StaleSpool, LockedFilesStayUntilClosed) {
    test::TempDir dir;
    const std::string path = dir / "~qxl0000mark.tmp";
    test::WriteFile(path, "body");
    Mark(path);
    platform::Fd file = Open(path);
    ASSERT_TRUE(platform::MarkInUse(file.Get()));
    Age(path, std::chrono::minutes(120));
    EXPECT_EQ(RemoveStaleSpoolFiles(dir.path()), 0);
    file.Close();
    EXPECT_EQ(RemoveStaleSpoolFiles(dir.path()), 1);
}

// The first sweep of a directory runs at once, the next not within a minute.
TEST(StaleSpool, SweepsADirectoryAtMostOnceAMinute) {
    test::TempDir dir;
    test::WriteFile(dir / "~qxl00000001.tmp", "x");
    Mark(dir / "~qxl00000001.tmp");
    Age(dir / "~qxl00000001.tmp", std::chrono::minutes(90));
    SweepStaleSpoolFiles(dir.path());
    seam::WaitUntilSweepsDone();
    EXPECT_FALSE(fs::exists(dir / "~qxl00000001.tmp"));
    test::WriteFile(dir / "~qxl00000002.tmp", "x");
    Mark(dir / "~qxl00000002.tmp");
    Age(dir / "~qxl00000002.tmp", std::chrono::minutes(90));
    SweepStaleSpoolFiles(dir.path());
    seam::WaitUntilSweepsDone();
    EXPECT_TRUE(fs::exists(dir / "~qxl00000002.tmp"));
}

}  // namespace
}  // namespace qxl
