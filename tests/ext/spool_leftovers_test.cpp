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
#include "support/test_files.h"
#include "tests/support/platform_faults.h"

namespace qxl::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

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
// while it writes the stored file: once 819,200 bytes of it have been copied
// out of the spool, or, for a body that came whole with the block (parsed
// where it lies), at the stored file's first write.
TEST_F(SpoolLeftovers, ACrashMidCopyLeavesNoStoredNameAndARetryIsStored) {
    struct Case {
        const char* name;
        const char* dumpSetting;
        bool spooled;  // the body does not come whole with the block
    } cases[] = {
        {"generated dump name", "", true},
        {"fixed dump name", "[Quaxel]\nTempFilename=fixed.dump\n", true},
        {"body in the block", "[Internal]\nCounter=10\n", false},
    };
    const std::string data = RandomBytes(4 << 20, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& name : Files(target)) fs::remove(target + "/" + name);
        // No trace for the body in the block: its lines are writes too.
        Configure(std::string(kNoProgress) + c.dumpSetting, /*trace=*/c.spooled);
        server.body = Multipart().File("f", "big.bin", data).Body();
        server.available = c.spooled ? std::optional<uint32_t>(64 * 1024) : std::nullopt;

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.spooled) {
                platform::seam::ShortenCall(platform::Call::CopyRange, 819200, 0, 1);
                platform::seam::KillAt(platform::Call::CopyRange, /*skip=*/1);
            } else {
                platform::seam::KillAt(platform::Call::Write, /*skip=*/1);  // after the dump's
            }
            server.Run();
            ::_exit(0);  // the kill never came
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

        // No stored name, and nothing of the stored file: it had no name
        // yet. A spooled body leaves its dump file, marked as a spool file;
        // one that came whole left nothing at all.
        const std::vector<std::string> left = Files(target);
        ASSERT_EQ(left.size(), c.spooled ? 1u : 0u);
        for (const std::string& name : left) {
            EXPECT_NE(name, "big.bin");
            EXPECT_TRUE(platform::HasSpoolMark(target + "/" + name)) << name;
            EXPECT_EQ(fs::file_size(target + "/" + name), server.body.size());
        }
        if (*c.dumpSetting == '[' && c.spooled) EXPECT_THAT(left, ::testing::Contains("fixed.dump"));

        // The retry is stored at once: nothing holds its name.
        Reply r = server.Run();
        EXPECT_EQ(r.redirect.value_or("(none)"), "http://localhost/quaxel/ok.html");
        EXPECT_TRUE(ReadFile(target + "/big.bin") == data);

        // Stale, the crash's dump file goes; the stored file stays.
        AgeAll(target, std::chrono::hours(2));
        EXPECT_EQ(RemoveStaleSpoolFiles(target), c.spooled ? 1 : 0);
        EXPECT_THAT(Files(target), ElementsAre("big.bin"));
        EXPECT_TRUE(ReadFile(target + "/big.bin") == data);
    }
    // The fixed name is free again for the next upload.
    Configure(std::string(kNoProgress) + "[Quaxel]\nTempFilename=fixed.dump\n");
    ::unlink((work / "trace.log").c_str());
    server.body = Multipart().Field("a", "1").Body();
    server.available = std::nullopt;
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
