#include "intake/stale_spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <filesystem>

#include "platform/file.h"
#include "platform/file_lock.h"
#include "tests/support/temp_dir.h"

namespace qxl {
namespace {

namespace fs = std::filesystem;

void Age(const std::string& path, std::chrono::minutes by) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

// Only generated dump files that nobody holds and that have not changed for
// an hour go; a live upload's file, a fresh one and anything else stay.
TEST(StaleSpool, RemovesOnlyUnlockedOldGeneratedDumps) {
    test::TempDir dir;
    struct File {
        const char* name;
        std::chrono::minutes age;
        bool locked;
        bool removed;
    } files[] = {
        {"~qxl0badf00d.tmp", std::chrono::minutes(61), false, true},
        {"~qxl00000001.tmp", std::chrono::minutes(24 * 60), false, true},
        {"~qxl0000live.tmp", std::chrono::minutes(120), true, false},
        {"~qxl000fresh.tmp", std::chrono::minutes(59), false, false},
        {"upload.tmp", std::chrono::minutes(120), false, false},
        {"~qxl0000keep.txt", std::chrono::minutes(120), false, false},
        {"photo.jpg", std::chrono::minutes(120), false, false},
    };
    std::vector<platform::Fd> holds;
    for (const File& f : files) {
        test::WriteFile(dir / f.name, "body");
        Age(dir / f.name, f.age);
        if (f.locked) {
            holds.emplace_back(::open((dir / f.name).c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(platform::MarkInUse(holds.back().Get()));
        }
    }
    fs::create_directory(dir / "~qxl000adir.tmp");
    EXPECT_EQ(RemoveStaleSpoolFiles(dir.path()), 2);
    for (const File& f : files) EXPECT_EQ(fs::exists(dir / f.name), !f.removed) << f.name;
    EXPECT_TRUE(fs::exists(dir / "~qxl000adir.tmp"));
}

// A file marked in use stays however old it is, and goes once closed.
TEST(StaleSpool, MarkedFilesStayUntilClosed) {
    test::TempDir dir;
    const std::string path = dir / "~qxl0000mark.tmp";
    test::WriteFile(path, "body");
    platform::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
    Age(dir / "~qxl00000001.tmp", std::chrono::minutes(90));
    SweepStaleSpoolFiles(dir.path());
    EXPECT_FALSE(fs::exists(dir / "~qxl00000001.tmp"));
    test::WriteFile(dir / "~qxl00000002.tmp", "x");
    Age(dir / "~qxl00000002.tmp", std::chrono::minutes(90));
    SweepStaleSpoolFiles(dir.path());
    EXPECT_TRUE(fs::exists(dir / "~qxl00000002.tmp"));
}

}  // namespace
}  // namespace qxl
