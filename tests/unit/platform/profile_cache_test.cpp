// SPDX-License-Identifier: Apache-2.0
#include "platform/profile_cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/uncached_read.h"
#include "support/temp_dir.h"

namespace qxl::platform {
namespace {

using test::TempDir;
using test::WriteFile;

// What one request reads: a snapshot of its own, one key.
std::string Request(const std::string& ini, const char* key = "B") {
    ProfileSnapshot snapshot;
    return snapshot.Read(ini, "A", key, "default", 64);
}

bool RequestFindsUnreadable(const std::string& ini) {
    ProfileSnapshot snapshot;
    return snapshot.Unreadable(ini);
}

// Rewrites the file where it stands (same inode), as an editor that writes
// in place does.
void RewriteInPlace(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
}

// Every way a file can change is seen by the next request, the first read
// of each being the one look at the file that request makes.
TEST(ProfileCache, TheNextRequestSeesEveryKindOfEdit) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    EXPECT_EQ(Request(ini), "default");  // no file yet
    WriteFile(ini, "[A]\nB=1\n");
    EXPECT_EQ(Request(ini), "1");

    // Replaced by a new file under the same name.
    WriteFile(dir / "new.ini", "[A]\nB=2\n");
    std::filesystem::rename(dir / "new.ini", ini);
    EXPECT_EQ(Request(ini), "2");

    // Rewritten in place, longer, then shorter.
    RewriteInPlace(ini, "[A]\nB=333\n");
    EXPECT_EQ(Request(ini), "333");
    RewriteInPlace(ini, "[A]\nB=4\n");
    EXPECT_EQ(Request(ini), "4");

    // The same length with the modification time put back as it was: the
    // change time still moves.
    struct stat before {};
    ASSERT_EQ(::stat(ini.c_str(), &before), 0);
    RewriteInPlace(ini, "[A]\nB=5\n");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, ini.c_str(), times, 0), 0);
    EXPECT_EQ(Request(ini), "5");

    // Removed: defaults again; then back.
    std::filesystem::remove(ini);
    EXPECT_EQ(Request(ini), "default");
    EXPECT_FALSE(RequestFindsUnreadable(ini));
    WriteFile(ini, "[A]\nB=6\n");
    EXPECT_EQ(Request(ini), "6");

    // Something that is not a regular file in its place: unreadable, never
    // read or waited on; a file again afterwards is read again.
    std::filesystem::remove(ini);
    ASSERT_EQ(::mkfifo(ini.c_str(), 0666), 0);
    EXPECT_TRUE(RequestFindsUnreadable(ini));
    EXPECT_EQ(Request(ini), "default");
    std::filesystem::remove(ini);
    std::filesystem::create_directory(ini);
    EXPECT_TRUE(RequestFindsUnreadable(ini));
    std::filesystem::remove(ini);
    WriteFile(ini, "[A]\nB=7\n");
    EXPECT_FALSE(RequestFindsUnreadable(ini));
    EXPECT_EQ(Request(ini), "7");

    // A symbolic link to a file is an ordinary configuration, and a new
    // target of the link is a new file.
    WriteFile(dir / "target.ini", "[A]\nB=8\n");
    std::filesystem::remove(ini);
    std::filesystem::create_symlink(dir / "target.ini", ini);
    EXPECT_EQ(Request(ini), "8");
    WriteFile(dir / "other.ini", "[A]\nB=9\n");
    std::filesystem::remove(ini);
    std::filesystem::create_symlink(dir / "other.ini", ini);
    EXPECT_EQ(Request(ini), "9");
}

// File times move in ticks of a few milliseconds: a rewrite of the same
// length right after a request read the file leaves the same size and very
// likely the same times. The next request must still see it, every time.
TEST(ProfileCache, AnEditOfTheSameLengthWithinOneTickIsSeen) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    WriteFile(ini, "[A]\nB=000\n");
    for (int i = 0; i < 300; ++i) {
        const std::string value = std::to_string(100 + i % 900);
        RewriteInPlace(ini, "[A]\nB=" + value + "\n");
        ASSERT_EQ(Request(ini), value) << "edit " << i;
    }
}

// Where file times are coarse (older kernels, some file systems), a rewrite
// of the same length in the tick of the last change keeps the whole stamp.
// Only a version whose tick had ended before the look is reused.
TEST(ProfileCache, OnlyAVersionFromAnEndedTickIsReused) {
    struct Case {
        int64_t seconds, nanoseconds;  // the change time
        bool settled;
    };
    const struct timespec lookedAt = {1000, 500};
    const Case cases[] = {
        {999, 999999999, true},  // an earlier second
        {1000, 499, true},       // earlier in the same second
        {1000, 500, false},      // the tick the look was made in
        {1000, 501, false},      // later: a clock set ahead, or a fine file time
        {1001, 0, false},
    };
    for (const Case& c : cases) {
        FileStamp stamp;
        stamp.changedSeconds = c.seconds;
        stamp.changedNanoseconds = c.nanoseconds;
        EXPECT_EQ(StampSettled(stamp, lookedAt), c.settled) << c.seconds << "." << c.nanoseconds;
    }
}

// Reads the file, takes the right to read it away and gives it back, each
// step seen by the next request; false at the first step that was not.
bool SeesTheRightToReadComeAndGo(const std::string& ini) {
    return Request(ini) == "1" && ::chmod(ini.c_str(), 0) == 0 && RequestFindsUnreadable(ini) &&
           Request(ini) == "default" && ::chmod(ini.c_str(), 0644) == 0 &&
           !RequestFindsUnreadable(ini) && Request(ini) == "1";
}

// A file that the request's process may no longer read: opened anew, so the
// change of mode is found, not hidden by a descriptor held from before.
// Root reads every file, so as root a child without privileges checks it.
TEST(ProfileCache, AFileMadeUnreadableIsFoundUnreadable) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    WriteFile(ini, "[A]\nB=1\n");
    if (::geteuid() != 0) {
        EXPECT_TRUE(SeesTheRightToReadComeAndGo(ini));
        return;
    }
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(ini.c_str(), kNobody, kNobody), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        ::_exit(SeesTheRightToReadComeAndGo(ini) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// One request reads one version, whatever happens to the file meanwhile;
// the next request reads the edit.
TEST(ProfileCache, ARequestKeepsTheVersionItFirstRead) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    WriteFile(ini, "[A]\nB=1\nC=x\n");
    ProfileSnapshot request;
    EXPECT_EQ(request.Read(ini, "A", "B", "", 8), "1");
    WriteFile(ini, "[A]\nB=2\nC=y\n");
    EXPECT_EQ(request.Read(ini, "A", "C", "", 8), "x");
    EXPECT_EQ(request.Read(ini, "a", "b", "", 8), "1");
    EXPECT_EQ(Request(ini, "C"), "y");
}

// The counter's own in-place writes, many in one tick: each next request
// reads the value the last one wrote, and the other keys with it.
TEST(ProfileCache, TheCountersOwnWritesAreReadBack) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    WriteFile(ini, "[A]\nB=kept\n[Internal]\nCounter=100\n");
    for (int i = 101; i < 400; ++i) {
        ProfileForStep read = ReadProfileForStep(ini);
        ASSERT_TRUE(WriteProfileStep(ini, read, "Internal", "Counter", std::to_string(i)));
        ProfileSnapshot request;
        ASSERT_EQ(request.Read(ini, "Internal", "Counter", "0", 32), std::to_string(i));
        ASSERT_EQ(request.Read(ini, "A", "B", "", 32), "kept");
    }
}

// Threads look at the file while another rewrites it: every request reads
// one whole version, never a mix or a torn one.
TEST(ProfileCache, ThreadsReadWholeVersionsWhileTheFileChanges) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    auto text = [](int n) {
        const std::string v = std::to_string(n);
        return "[A]\nB=" + v + "\nC=" + v + "\n";
    };
    WriteFile(ini, text(0));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done) {
                ProfileSnapshot request;
                const std::string b = request.Read(ini, "A", "B", "", 16);
                const std::string c = request.Read(ini, "A", "C", "", 16);
                // A rename swaps whole files; B and C always agree.
                if (b != c) ++torn;
            }
        });
    for (int n = 1; n <= 200; ++n) {
        WriteFile(dir / "next.ini", text(n));
        std::filesystem::rename(dir / "next.ini", ini);
    }
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(Request(ini, "C"), "200");
}

// Threads look at the file while the counter steps it in place, with every
// few steps a digest that no version matches (pages a shared file system
// kept stale), so that looks read it past the cache beside looks through
// it: no look ever fails to read the file, and each finds the keys the
// counter never touches.
TEST(ProfileCache, LooksReadTheFileWhileOthersReadItPastTheCache) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    WriteFile(ini, "[A]\nB=kept\n[Internal]\nCounter=1000\n");
    std::atomic<bool> done{false};
    std::atomic<int> failed{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!done) {
                ProfileSnapshot request;
                if (request.Unreadable(ini) || request.Read(ini, "A", "B", "", 16) != "kept") ++failed;
            }
        });
    for (int i = 1001; i < 1600; ++i) {
        ProfileForStep read = ReadProfileForStep(ini);
        ASSERT_TRUE(WriteProfileStep(ini, read, "Internal", "Counter", std::to_string(i)));
        if (i % 8 == 0) NoteOwnWrite(read.fd.Get(), "stale");
    }
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace qxl::platform
