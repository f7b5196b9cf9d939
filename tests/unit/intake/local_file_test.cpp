// SPDX-License-Identifier: Apache-2.0
#include "intake/local_file.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <barrier>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "config/config_keys.h"
#include "intake/stale_spool.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/spool_mark.h"
#include "platform/syscall.h"
#include "tests/support/intake_env.h"
#include "tests/support/platform_faults.h"

namespace qxl {
namespace {

using test::IntakeEnv;

LocalFile Create(IntakeEnv& env, const std::string& remote) {
    env.req.info.RemoteFilename = remote;
    return CreateLocalFile(env.req);
}

// Places one file part whole: creates its file, writes content, stores it.
IntakeResult Place(IntakeEnv& env, const std::string& remote, const std::string& content = "") {
    LocalFile local = Create(env, remote);
    if (!local.file) return local.result;
    if (!platform::WriteAll(local.file.Get(), content.data(), content.size())) return IntakeResult::ShortWrite;
    return StoreLocalFile(env.req, local);
}

TEST(LocalFile, NamesAndResults) {
    struct Case {
        const char* config;
        const char* remote;
        IntakeResult result;
        std::string name;  // inside the target directory
    } cases[] = {
        {"", "photo.jpg", IntakeResult::Stored, "photo.jpg"},
        {"[Quaxel]\nPrefixFiles=yes\n[Internal]\nCounter=41\n", "photo.jpg", IntakeResult::Stored, "upl42-photo.jpg"},
        {"[Quaxel]\nPrefixFiles=\n", "a.txt", IntakeResult::Stored, "upl1-a.txt"},
        {"[Quaxel]\nPrefixFiles=NO\n", "a.txt", IntakeResult::Stored, "a.txt"},
        {"[Quaxel]\nPrefixFiles=1\nPrefix=doc_\n", "a.txt", IntakeResult::Stored, "doc_1-a.txt"},
        {"[Security]\nRejectExt=.EXE\n", "a.exe", IntakeResult::ExtensionRefused, "a.exe"},
        {"[Security]\nAcceptExt=.GIF\n", "a.jpg", IntakeResult::ExtensionRefused, "a.jpg"},
        {"[Security]\nRejectExt=.TAR.GZ .EXE\n", "b.tar.gz", IntakeResult::ExtensionRefused, "b.tar.gz"},
        {"[Security]\nAcceptExt=.TAR.GZ\n", "b.tar.gz", IntakeResult::Stored, "b.tar.gz"},
        {"[Security]\nRejectExt=.PHP\n", "shell.php.", IntakeResult::ExtensionRefused, "shell.php."},
        {"[Security]\nRejectExt=.PHP\n", "shell.php ", IntakeResult::ExtensionRefused, "shell.php "},
        {"", ".htaccess", IntakeResult::ExtensionRefused, ".htaccess"},
        {"[Quaxel]\nPrefixFiles=yes\n", "Web.Config", IntakeResult::ExtensionRefused, "upl1-Web.Config"},
        {"", "\r\n", IntakeResult::CannotCreate, "\r\n"},
        {"", "a\rb.txt", IntakeResult::CannotCreate, "a\rb.txt"},
        {"", "bell\a.txt", IntakeResult::CannotCreate, "bell\a.txt"},
        {"", "esc\x1B[2J.txt", IntakeResult::CannotCreate, "esc\x1B[2J.txt"},
        {"", "tab\tname.txt", IntakeResult::CannotCreate, "tab\tname.txt"},
        {"", "del\x7F.txt", IntakeResult::CannotCreate, "del\x7F.txt"},
        {"", "csi\x9B" "2J.txt", IntakeResult::CannotCreate, "csi\x9B" "2J.txt"},  // 8-bit C1
        {"", "nel\xC2\x85.txt", IntakeResult::CannotCreate, "nel\xC2\x85.txt"},  // C1 in UTF-8
        {"", "caf\xC3\xA9.txt", IntakeResult::Stored, "caf\xC3\xA9.txt"},  // UTF-8 is no control
        {"", "\xE9t\xE9.txt", IntakeResult::Stored, "\xE9t\xE9.txt"},      // nor is Latin-1
        {"", "..", IntakeResult::ExtensionRefused, ".."},  // a trailing dot
        {"", "", IntakeResult::CannotCreate, ""},  // the name was all directory
    };
    for (const Case& c : cases) {
        IntakeEnv env(c.config);
        EXPECT_EQ(Place(env, c.remote, "data"), c.result) << c.remote;
        EXPECT_EQ(env.req.info.LocalFilename, env.target + "/" + c.name);
        using Files = std::map<std::string, std::string>;
        const Files expected = c.result == IntakeResult::Stored ? Files{{c.name, "data"}} : Files{};
        EXPECT_EQ(env.StoredFiles(), expected) << c.remote;
    }
}

// Until it is stored whole the file has only a marked spool name; the
// stored file carries no mark, so no sweep can ever take it.
// The events a watch on dir reports for files that appear in it (an
// inotify watch, as a program that picks up uploads sets it).
class DirectoryWatch {
public:
    explicit DirectoryWatch(const std::string& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~DirectoryWatch() { ::close(fd_); }
    // "moved-to name", "create name", "close-write name", in order.
    std::vector<std::string> Events() {
        std::vector<std::string> out;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                const std::string name = e->len > 0 ? e->name : "";
                if (e->mask & IN_MOVED_TO) out.push_back("moved-to " + name);
                if (e->mask & IN_CREATE) out.push_back("create " + name);
                if (e->mask & IN_CLOSE_WRITE) out.push_back("close-write " + name);
                at += sizeof(inotify_event) + e->len;
            }
        }
        return out;
    }

private:
    int fd_;
};

// Until its last byte is in, no part of a file shows under its name, and a
// program watching the directory sees the name arrive whole, by a rename.
// Written unnamed, nothing shows at all meanwhile; on a file system without
// unnamed files, a marked spool file does.
TEST(LocalFile, TheNameAppearsOnlyWithTheWholeFile) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed files" : "no unnamed files");
        IntakeEnv env;
        if (!unnamed) platform::seam::FailCall(platform::Call::Unnamed, EOPNOTSUPP, 0, 1);
        DirectoryWatch watch(env.target);
        LocalFile local = Create(env, "photo.jpg");
        platform::seam::ClearFailures();
        ASSERT_TRUE(local.file);
        ASSERT_TRUE(platform::WriteAll(local.file.Get(), "half", 4));
        const std::string spool = local.file.TemporaryPath();
        if (unnamed) {
            EXPECT_EQ(spool, "");
            EXPECT_TRUE(env.StoredFiles().empty());
        } else {
            EXPECT_EQ(platform::DirName(spool), env.target);
            EXPECT_TRUE(platform::BaseName(spool).starts_with("~qxl"));
            EXPECT_TRUE(platform::HasSpoolMark(spool));
            EXPECT_EQ(env.StoredFiles(), (std::map<std::string, std::string>{{platform::BaseName(spool), "half"}}));
        }
        ASSERT_TRUE(platform::WriteAll(local.file.Get(), " and whole", 10));
        EXPECT_EQ(StoreLocalFile(env.req, local), IntakeResult::Stored);
        EXPECT_EQ(env.StoredFiles(), (std::map<std::string, std::string>{{"photo.jpg", "half and whole"}}));
        EXPECT_FALSE(platform::HasSpoolMark(env.target + "/photo.jpg"));
        // The stored name is only ever the target of a rename.
        const std::vector<std::string> events = watch.Events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "moved-to photo.jpg"), 1);
        for (const std::string& e : events) {
            if (e.ends_with(" photo.jpg")) EXPECT_EQ(e, "moved-to photo.jpg");
        }
    }
}

// A file held for its scan waits whole under a marked spool name (a crash
// then leaves a file the sweep removes, never one under its name), takes its
// name only when stored, and leaves nothing when given up; a name taken
// already refuses it before any scan.
TEST(LocalFile, AHeldFileWaitsMarkedUnderASpoolName) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed files" : "no unnamed files");
        IntakeEnv env;
        if (!unnamed) platform::seam::FailCall(platform::Call::Unnamed, EOPNOTSUPP, 0, 1);
        DirectoryWatch watch(env.target);
        LocalFile local = Create(env, "photo.jpg");
        platform::seam::ClearFailures();
        ASSERT_TRUE(platform::WriteAll(local.file.Get(), "whole", 5));
        ASSERT_EQ(HoldLocalFile(env.req, local), IntakeResult::Stored);
        const std::string spool = local.file.TemporaryPath();
        EXPECT_EQ(platform::DirName(spool), env.target);
        EXPECT_TRUE(platform::BaseName(spool).starts_with("~qxl"));
        EXPECT_TRUE(platform::HasSpoolMark(spool));
        EXPECT_EQ(env.StoredFiles(), (std::map<std::string, std::string>{{platform::BaseName(spool), "whole"}}));
        // However long its scan takes, no sweep takes it while it is held.
        std::filesystem::last_write_time(spool, std::filesystem::file_time_type::clock::now() -
                                                    std::chrono::hours(2));
        EXPECT_FALSE(platform::RemoveIfStaleSpool(spool, kStaleSpoolAge));
        EXPECT_EQ(StoreLocalFile(env.req, local), IntakeResult::Stored);
        EXPECT_EQ(env.StoredFiles(), (std::map<std::string, std::string>{{"photo.jpg", "whole"}}));
        EXPECT_FALSE(platform::HasSpoolMark(env.target + "/photo.jpg"));
        for (const std::string& e : watch.Events())
            if (e.ends_with(" photo.jpg")) EXPECT_EQ(e, "moved-to photo.jpg");

        LocalFile dropped = Create(env, "bad.jpg");
        ASSERT_EQ(HoldLocalFile(env.req, dropped), IntakeResult::Stored);
        dropped.file.Discard();
        LocalFile taken = Create(env, "photo.jpg");
        EXPECT_EQ(HoldLocalFile(env.req, taken), IntakeResult::FileExists);
        EXPECT_EQ(env.StoredFiles(), (std::map<std::string, std::string>{{"photo.jpg", "whole"}}));
    }
}

// A part that is given up (a failed copy, an exception) leaves nothing.
TEST(LocalFile, AFileNeverStoredLeavesNothing) {
    IntakeEnv env;
    {
        LocalFile local = Create(env, "a.txt");
        ASSERT_TRUE(local.file);
        ASSERT_TRUE(platform::WriteAll(local.file.Get(), "part", 4));
    }
    EXPECT_TRUE(env.StoredFiles().empty());
}

TEST(LocalFile, SecondUploadOfTheSameNameLeavesTheFirst) {
    IntakeEnv env("", /*trace=*/true);
    EXPECT_EQ(Place(env, "photo.jpg", "first"), IntakeResult::Stored);
    EXPECT_EQ(Place(env, "photo.jpg", "second"), IntakeResult::FileExists);
    EXPECT_EQ(env.StoredFiles(), (std::map<std::string, std::string>{{"photo.jpg", "first"}}));

    // Taken while the second upload's bytes were being written: refused when
    // it would take the name, and the file of that name is left alone.
    LocalFile late = Create(env, "late.jpg");
    ASSERT_TRUE(late.file);
    ASSERT_TRUE(platform::WriteAll(late.file.Get(), "late", 4));
    test::WriteFile(env.target + "/late.jpg", "was first");
    EXPECT_EQ(StoreLocalFile(env.req, late), IntakeResult::FileExists);
    EXPECT_EQ(env.StoredFiles(),
              (std::map<std::string, std::string>{{"photo.jpg", "first"}, {"late.jpg", "was first"}}));
    EXPECT_EQ(env.TraceMessages().back(), "Local file already exists!");
}

TEST(LocalFile, NeverFollowsALinkOfThatName) {
    IntakeEnv env;
    std::string elsewhere = env.dir / "elsewhere";
    std::filesystem::create_symlink(elsewhere, env.target + "/a.txt");
    EXPECT_EQ(Place(env, "a.txt"), IntakeResult::FileExists);
    // Made while the bytes were written, a link is not replaced either.
    LocalFile local = Create(env, "b.txt");
    ASSERT_TRUE(local.file);
    std::filesystem::create_symlink(elsewhere, env.target + "/b.txt");
    EXPECT_EQ(StoreLocalFile(env.req, local), IntakeResult::FileExists);
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    EXPECT_TRUE(std::filesystem::is_symlink(env.target + "/b.txt"));
}

TEST(LocalFile, MissingTargetDirectoryCannotCreate) {
    IntakeEnv env;
    env.req.info.TargetDirectory = env.target + "/missing";
    EXPECT_EQ(Place(env, "a.txt"), IntakeResult::CannotCreate);
}

TEST(LocalFile, ANameThatDoesNotFitIsNotCut) {
    IntakeEnv env("[Security]\nRejectExt=.EXE\n");
    std::size_t room = 127 - env.target.size() - 1;
    // Cut to 127 characters, "a.exe.txt" would become "a.exe".
    std::string name = std::string(room - 5, 'n') + ".exe.txt";
    EXPECT_EQ(Place(env, name), IntakeResult::CannotCreate);
    EXPECT_EQ(env.req.info.LocalFilename.size(), 127u);
    EXPECT_TRUE(env.StoredFiles().empty());

    std::string fits(room, 'f');
    EXPECT_EQ(Place(env, fits), IntakeResult::Stored);
    EXPECT_EQ(env.req.info.LocalFilename, env.target + "/" + fits);
}

// Uploads of one name that all got past the first test and wrote their
// bytes: exactly one takes the name, whole; every other is refused and
// leaves nothing behind.
TEST(LocalFile, ConcurrentUploadsOfOneNameStoreItOnce) {
    IntakeEnv env;
    constexpr std::size_t kUploads = 16;
    std::vector<IntakeResult> results(kUploads);
    std::barrier allWritten(kUploads);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kUploads; ++i)
        threads.emplace_back([&, i] {
            Request req(nullptr);
            req.settings.ConfigurationPath = env.req.settings.ConfigurationPath;
            req.settings.ConfigurationDirectory = env.req.settings.ConfigurationDirectory;
            req.info.TargetDirectory = env.target;
            req.info.RemoteFilename = "same.bin";
            LocalFile local = CreateLocalFile(req);
            const std::string content(100000, char('a' + i));
            const bool written = local.file && platform::WriteAll(local.file.Get(), content.data(), content.size());
            allWritten.arrive_and_wait();
            results[i] = written ? StoreLocalFile(req, local) : local.result;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::count(results.begin(), results.end(), IntakeResult::Stored), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), IntakeResult::FileExists), long(kUploads - 1));
    const auto files = env.StoredFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::size_t winner = std::size_t(std::find(results.begin(), results.end(), IntakeResult::Stored) - results.begin());
    EXPECT_TRUE(files.at("same.bin") == std::string(100000, char('a' + winner)));
}

// The ways taking the name can fail, made real through the system-call seam.
class LocalFileFailure : public ::testing::Test {
protected:
    void TearDown() override { platform::seam::ClearFailures(); }
    IntakeEnv env;
};

// A file system that cannot rename without replacing (NFS) gets a hard link;
// it never replaces either.
TEST_F(LocalFileFailure, NoReplacingRenameFallsBackToALink) {
    platform::seam::FailCall(platform::Call::Rename, EINVAL, 0, 2);
    EXPECT_EQ(Place(env, "a.txt", "one"), IntakeResult::Stored);
    EXPECT_EQ(Place(env, "b.txt", "two"), IntakeResult::Stored);
    LocalFile late = Create(env, "a2.txt");
    ASSERT_TRUE(late.file);
    test::WriteFile(env.target + "/a2.txt", "was first");
    platform::seam::FailCall(platform::Call::Rename, EINVAL);
    EXPECT_EQ(StoreLocalFile(env.req, late), IntakeResult::FileExists);
    EXPECT_EQ(env.StoredFiles(),
              (std::map<std::string, std::string>{{"a.txt", "one"}, {"b.txt", "two"}, {"a2.txt", "was first"}}));
}

TEST_F(LocalFileFailure, ANameThatCannotBeGivenLeavesNothing) {
    platform::seam::FailCall(platform::Call::Rename, EIO);
    EXPECT_EQ(Place(env, "a.txt", "one"), IntakeResult::CannotCreate);
    EXPECT_TRUE(env.StoredFiles().empty());
}

// A mark that will not come off: the file would be a stored file that a
// sweep takes for a spool file, so it is not stored.
TEST_F(LocalFileFailure, AMarkThatStaysLeavesNothing) {
    platform::seam::FailCall(platform::Call::Unnamed, EOPNOTSUPP, 0, 1);  // spool files are named
    platform::seam::FailCall(platform::Call::Mark, EIO, /*skip=*/1);  // the setting passes
    EXPECT_EQ(Place(env, "a.txt", "one"), IntakeResult::ShortWrite);
    EXPECT_TRUE(env.StoredFiles().empty());
}

// A file system without user attributes: spool files go unmarked, and the
// upload is stored all the same.
TEST_F(LocalFileFailure, NoMarksStillStores) {
    platform::seam::FailCall(platform::Call::Unnamed, EOPNOTSUPP, 0, 1);  // spool files are named
    platform::seam::FailCall(platform::Call::Mark, ENOTSUP, 0, 2);
    LocalFile local = Create(env, "a.txt");
    ASSERT_TRUE(local.file);
    EXPECT_FALSE(platform::HasSpoolMark(local.file.TemporaryPath()));
    EXPECT_EQ(StoreLocalFile(env.req, local), IntakeResult::Stored);
    EXPECT_EQ(env.StoredFiles(), (std::map<std::string, std::string>{{"a.txt", ""}}));
}

// Where an unnamed file cannot be named (no /proc, a filter in the way), its
// bytes go to a named spool file, which takes the name; nothing else stays.
TEST_F(LocalFileFailure, AnUnnamedFileThatCannotBeNamedIsStoredThroughASpoolName) {
    for (int error : {ENOENT, EPERM, EACCES}) {
        SCOPED_TRACE(error);
        platform::seam::FailCall(platform::Call::Link, error);
        const std::string name = "a" + std::to_string(error) + ".txt";
        EXPECT_EQ(Place(env, name, "one"), IntakeResult::Stored);
        EXPECT_EQ(test::ReadFile(env.target + "/" + name), "one");
        EXPECT_FALSE(platform::HasSpoolMark(env.target + "/" + name));
    }
    EXPECT_EQ(env.StoredFiles().size(), 3u);
}

// A file system or kernel without unnamed files: named spool files, as ever.
TEST_F(LocalFileFailure, NoUnnamedFilesStillStores) {
    for (int error : {EOPNOTSUPP, EISDIR, EINVAL}) {
        SCOPED_TRACE(error);
        platform::seam::FailCall(platform::Call::Unnamed, error);
        const std::string name = "b" + std::to_string(error) + ".txt";
        EXPECT_EQ(Place(env, name, "two"), IntakeResult::Stored);
        EXPECT_EQ(test::ReadFile(env.target + "/" + name), "two");
    }
    EXPECT_EQ(env.StoredFiles().size(), 3u);
}

// A directory where no file can be made refuses the unnamed file the way it
// would refuse a named one.
TEST_F(LocalFileFailure, AnUnnamedFileThatCannotBeMadeCannotCreate) {
    platform::seam::FailCall(platform::Call::Unnamed, ENOSPC);
    EXPECT_EQ(Place(env, "c.txt", "three"), IntakeResult::CannotCreate);
    EXPECT_TRUE(env.StoredFiles().empty());
}

TEST(LocalFile, TracesEachStep) {
    IntakeEnv env("[Security]\nAcceptExt=.GIF\n", /*trace=*/true);
    EXPECT_EQ(Place(env, "a.gif"), IntakeResult::Stored);
    EXPECT_EQ(Place(env, "a.gif"), IntakeResult::FileExists);
    EXPECT_EQ(Place(env, "a.png"), IntakeResult::ExtensionRefused);
    std::string path = env.target + "/a.gif";
    EXPECT_EQ(env.TraceMessages(),
              (std::vector<std::string>{
                  "Internal counter incrementation...", "Internal counter now set to: 1",
                  "Do we got to reject the file base on the extension?", "Extension Accepted!",
                  "Do we accept the file base on the extension?", "Extension Accepted!",
                  "Local file to create is: " + path, "Openning the associated local file...",
                  "Internal counter incrementation...", "Internal counter now set to: 2",
                  "Do we got to reject the file base on the extension?", "Extension Accepted!",
                  "Do we accept the file base on the extension?", "Extension Accepted!",
                  "Local file already exists!",
                  "Internal counter incrementation...", "Internal counter now set to: 3",
                  "Do we got to reject the file base on the extension?", "Extension Accepted!",
                  "Do we accept the file base on the extension?", "Extension rejected!",
              }));
}

}  // namespace
}  // namespace qxl
