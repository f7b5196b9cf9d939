// SPDX-License-Identifier: Apache-2.0
// What a crash leaves in the target directory, and what the sweep of
// leftovers takes: a process killed while it copies a file out of the spool
// leaves no file under the stored name, only marked spool files that the
// sweep removes once they are stale; files the extension stored are never
// taken, whatever their names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "intake/stale_spool.h"
#include "platform/spool_mark.h"
#include "platform/syscall.h"
#include "support/extension_fixture.h"
#include "support/multipart.h"

namespace qxl::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void AgeAll(const std::string& dir, std::chrono::hours by) {
    for (const auto& e : fs::directory_iterator(dir))
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - by);
}

class SpoolLeftovers : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        Configure(kNoProgress);
    }
    void TearDown() override { platform::seam::ClearFailures(); }
    static constexpr const char* kNoProgress = "[UploadStatus]\nUploadStatus=0\n";
};

// The upload runs in a child process that is killed (SIGKILL, like kill -9)
// once 819,200 bytes of the file have been copied out of the spool.
TEST_F(SpoolLeftovers, ACrashMidCopyLeavesNoStoredNameAndARetryIsStored) {
    struct Case {
        const char* name;
        const char* dumpSetting;
    } cases[] = {
        {"generated dump name", ""},
        {"fixed dump name", "[Quaxel]\nTempFilename=fixed.dump\n"},
    };
    const std::string data = RandomBytes(4 << 20, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& name : Files(target)) fs::remove(target + "/" + name);
        Configure(std::string(kNoProgress) + c.dumpSetting);
        server.body = Multipart().File("f", "big.bin", data).Body();

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform::seam::ShortenCall(platform::Call::CopyRange, 819200, 0, 1);
            platform::seam::KillAt(platform::Call::CopyRange, /*skip=*/1);
            server.Run();
            ::_exit(0);  // the kill never came
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

        // No stored name: the dump file and the file being written, both
        // marked as spool files, one of them with the copied bytes.
        const std::vector<std::string> left = Files(target);
        ASSERT_EQ(left.size(), 2u);
        bool partial = false;
        for (const std::string& name : left) {
            EXPECT_NE(name, "big.bin");
            EXPECT_TRUE(platform::HasSpoolMark(target + "/" + name)) << name;
            partial = partial || fs::file_size(target + "/" + name) == 819200;
        }
        EXPECT_TRUE(partial);
        if (*c.dumpSetting != '\0') EXPECT_THAT(left, ::testing::Contains("fixed.dump"));

        // The retry is stored at once: nothing holds its name.
        Reply r = server.Run();
        EXPECT_EQ(r.redirect.value_or("(none)"), "http://localhost/quaxel/ok.html");
        EXPECT_TRUE(ReadFile(target + "/big.bin") == data);

        // Stale, the crash's files go; the stored file stays.
        AgeAll(target, std::chrono::hours(2));
        EXPECT_EQ(RemoveStaleSpoolFiles(target), 2);
        EXPECT_THAT(Files(target), ElementsAre("big.bin"));
        EXPECT_TRUE(ReadFile(target + "/big.bin") == data);
    }
    // The fixed name is free again for the next upload.
    ::unlink((work / "trace.log").c_str());
    server.body = Multipart().Field("a", "1").Body();
    server.Run();
    EXPECT_THAT(TraceMessages(), ::testing::Contains("Dump file is: " + target + "/fixed.dump (HARDCODED)"));
}

// Files stored under names like the spool's, and any other, are the
// client's: the sweep never takes them, however old.
TEST_F(SpoolLeftovers, StoredFilesAreNeverSwept) {
    const std::vector<std::string> names = {"~qxl-invoice.tmp", "~qxl00000001.tmp", "photo.jpg"};
    Multipart form;
    for (const std::string& name : names) form.File("f", name, "bytes of " + name);
    server.body = form.Body();
    Reply r = server.Run();
    ASSERT_EQ(r.redirect.value_or("(none)"), "http://localhost/quaxel/ok.html");
    AgeAll(target, std::chrono::hours(24 * 30));
    EXPECT_EQ(RemoveStaleSpoolFiles(target), 0);
    EXPECT_THAT(Files(target), ElementsAre("photo.jpg", "~qxl-invoice.tmp", "~qxl00000001.tmp"));
    for (const std::string& name : names) {
        EXPECT_EQ(ReadFile(target + "/" + name), "bytes of " + name);
        EXPECT_FALSE(platform::HasSpoolMark(target + "/" + name)) << name;
    }
}

}  // namespace
}  // namespace qxl::test
