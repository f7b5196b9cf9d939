// SPDX-License-Identifier: Apache-2.0
#include "resumable/upload_store.h"

#include <sys/time.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "resumable/expiry_sweep.h"
#include "support/temp_dir.h"

namespace qxl {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;
namespace fs = std::filesystem;

// Exercises the on-disk upload store and its expiry sweep against real files in a temporary
// directory. The object that CreateUpload or HoldUpload hands back is itself the hold: while it
// lives, another attempt on the same id reports Busy, and resetting it lets go. The tests
// therefore choose when to reset it, and copy the id out first because it is read through that
// object. Old uploads are simulated by backdating file times, so nothing sleeps.
UploadRecord Record(int64_t length) {
    UploadRecord r;
    r.length = length;
    r.metadata = "filename YS50eHQ=";
    return r;
}

// Sets access and modification time alike. A failed ASSERT here returns only from this helper; the
// calling test is marked failed but runs on.
void Age(const std::string& path, int seconds) {
    const struct timeval past[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), past), 0);
}

TEST(UploadStore, ACreatedUploadIsHeldUntilReleased) {
    TempDir dir;
    const UploadStore store(dir / "store");  // made on first use
    Creation created = CreateUpload(store, Record(10));
    ASSERT_TRUE(created.upload) << created.error.message();
    const std::string id = created.upload->Id();
    EXPECT_TRUE(fs::exists(store.DataPath(id)));
    // The hold excludes a second attempt even from the same process.
    EXPECT_EQ(HoldUpload(store, id).failure, HoldFailure::Busy);
    EXPECT_TRUE(UploadBusy(store, id));
    created.upload.reset();
    EXPECT_FALSE(UploadBusy(store, id));
    Hold hold = HoldUpload(store, id);
    ASSERT_TRUE(hold.upload);
    EXPECT_EQ(hold.upload->record.length, 10);
    EXPECT_EQ(HoldUpload(store, "0123456789abcdef0123456789abcdef").failure, HoldFailure::Missing);
}

TEST(UploadStore, ARemovedUploadCannotBeHeldByAnyoneWhoWaitedForIt) {
    TempDir dir;
    const UploadStore store(dir.path());
    Creation created = CreateUpload(store, Record(10));
    ASSERT_TRUE(created.upload);
    const std::string id = created.upload->Id();
    created.upload->Remove();
    // The lock file must be gone while the removed upload is still held, not just after its
    // release.
    EXPECT_FALSE(fs::exists(store.LockPath(id)));
    EXPECT_FALSE(fs::exists(store.RecordPath(id)));
    created.upload.reset();
    EXPECT_EQ(HoldUpload(store, id).failure, HoldFailure::Missing);
}

TEST(UploadStore, AViewCountsOnlyTheBytesTheFileHolds) {
    TempDir dir;
    const UploadStore store(dir.path());
    Creation created = CreateUpload(store, Record(10));
    ASSERT_TRUE(created.upload);
    created.upload->record.offset = 6;
    // Save returns a value that tests true on failure, so false means the record was written.
    ASSERT_FALSE(created.upload->Save());
    // The record claims offset 6 but the file now has 4 bytes, so the view must report 4.
    WriteFile(store.DataPath(created.upload->Id()), "abcd");
    std::optional<UploadView> view = ViewUpload(store, created.upload->Id());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->record.offset, 4);
    // A record cut off partway must give no view at all.
    WriteFile(store.RecordPath(created.upload->Id()), "quaxel-resumable 1\nstate=op");
    EXPECT_FALSE(ViewUpload(store, created.upload->Id()));
}

TEST(ExpirySweep, RemovesExpiredUploadsNobodyHolds) {
    TempDir dir;
    const UploadStore store(dir.path());
    Creation fresh = CreateUpload(store, Record(1));
    Creation stale = CreateUpload(store, Record(1));
    Creation busy = CreateUpload(store, Record(1));
    ASSERT_TRUE(fresh.upload && stale.upload && busy.upload);
    const std::string staleId = stale.upload->Id(), freshId = fresh.upload->Id(),
                      busyId = busy.upload->Id();
    fresh.upload.reset();
    stale.upload.reset();
    Age(store.RecordPath(staleId), 7200);
    Age(store.RecordPath(busyId), 7200);
    // An interrupted creation: a lock file alone, and a record write's leftover.
    const std::string orphan = "0123456789abcdef0123456789abcdef";
    WriteFile(store.LockPath(orphan), "");
    // Backdating has to follow the write, which would set the time to now again.
    Age(store.LockPath(orphan), 7200);
    WriteFile(dir / ("." + orphan + ".info.123.tmp"), "x");
    Age(dir / ("." + orphan + ".info.123.tmp"), 7200);
    WriteFile(dir / "unrelated.txt", "x");
    Age(dir / "unrelated.txt", 7200);

    // Zero turns expiry off, even for files 7200 seconds old.
    EXPECT_EQ(RemoveExpiredUploads(store, std::chrono::seconds(0)), 0);
    // More than two files disappear, so the result is not a count of files.
    EXPECT_EQ(RemoveExpiredUploads(store, std::chrono::seconds(3600)), 2);
    EXPECT_FALSE(fs::exists(store.RecordPath(staleId)));
    EXPECT_FALSE(fs::exists(store.DataPath(staleId)));
    EXPECT_FALSE(fs::exists(store.LockPath(orphan)));
    EXPECT_FALSE(fs::exists(dir / ("." + orphan + ".info.123.tmp")));
    EXPECT_TRUE(fs::exists(store.RecordPath(freshId)));
    EXPECT_TRUE(fs::exists(store.RecordPath(busyId))) << "held by a request";
    EXPECT_TRUE(fs::exists(dir / "unrelated.txt"));
}

TEST(ExpirySweep, Expired) {
    EXPECT_FALSE(Expired(1000, std::chrono::seconds(0), 999999));
    // An age of exactly 60 is kept; 1061 - 1000 = 61 is the first to expire.
    EXPECT_FALSE(Expired(1000, std::chrono::seconds(60), 1060));
    EXPECT_TRUE(Expired(1000, std::chrono::seconds(60), 1061));
}

}  // namespace
}  // namespace qxl
