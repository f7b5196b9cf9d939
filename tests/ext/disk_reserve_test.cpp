// SPDX-License-Identifier: Apache-2.0
// The FreeSpace reserve against a form upload's body: the body's length and
// what the process's other running uploads still owe count at admission,
// and a body that is being written stops while the volume still keeps its
// reserve when something else takes the room meanwhile. The volume is the
// real one, its free space as the platform's seam reports it: a small
// volume that fills as the target's files grow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/space_ledger.h"
#include "platform/system.h"
#include "support/extension_fixture.h"
#include "support/multipart.h"
#include "support/test_files.h"
#include "tests/support/platform_faults.h"

namespace qxl::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kReserve = 1 * kMiB;

uint64_t BytesUnder(const std::string& dir) {
    uint64_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->is_regular_file(ec)) bytes += it->file_size(ec);
    return bytes;
}

class DiskReserve : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        Configure("[UploadStatus]\nUploadStatus=0\n[Security]\nFreeSpace=" +
                  std::to_string(kReserve) + "\n");
    }
    void TearDown() override { platform::seam::ReportFreeSpace({}); }

    // A volume of `room` bytes above the reserve when the target is empty,
    // which its files fill; `taken` more go to something else once the
    // target holds `after` bytes. The lowest free space the extension was
    // shown is kept.
    void Volume(uint64_t room, uint64_t taken = 0, uint64_t after = 0) {
        lowest = UINT64_MAX;
        platform::seam::ReportFreeSpace(
            [this, room, taken, after](const std::string&, uint64_t) -> std::optional<uint64_t> {
                const uint64_t used = BytesUnder(target);
                const uint64_t gone = used + (used >= after ? taken : 0);
                const uint64_t whole = kReserve + room;
                const uint64_t free = gone >= whole ? 0 : whole - gone;
                lowest = std::min(lowest, free);
                return free;
            });
    }

    uint64_t VolumeId() const {
        uint64_t volume = 0;
        (void)platform::FreeDiskSpace(target, &volume);
        return volume;
    }

    uint64_t lowest = UINT64_MAX;
};

// The body's room: its dump file and as much again for the files copied
// out of it. Others' claims on the volume count as taken.
TEST_F(DiskReserve, AdmissionCountsTheBodyAndWhatOthersStillOwe) {
    struct Case {
        const char* name;
        uint64_t room;     // free bytes above the reserve
        uint64_t claimed;  // owed by another running upload of the process
        bool admitted;
    };
    const std::string body = Multipart().File("f", "a.bin", RandomBytes(100000, 3)).Body();
    const uint64_t twice = 2 * body.size();
    const Case cases[] = {
        {"room for the body twice", twice + 1, 0, true},
        {"room for the body twice, to the byte", twice, 0, false},
        {"room for the body once", body.size() + 1, 0, false},
        {"room, but another upload owes some of it", twice + 1, 1, false},
        {"room beside another upload", twice + 1001, 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(target);
        fs::create_directory(target);
        fs::remove(work / "access.log");
        Volume(c.room);
        std::optional<SpaceClaim> other =
            ClaimSpace(VolumeId(), c.claimed, [](uint64_t) { return true; });
        ASSERT_TRUE(other);
        server.body = body;
        const Reply r = server.Run();
        if (c.admitted) {
            EXPECT_EQ(r.redirect.value_or("(none)"), "http://localhost/quaxel/ok.html");
            EXPECT_THAT(Files(target), ElementsAre("a.bin"));
        } else {
            EXPECT_THAT(r.body, HasSubstr("Not enough disk space available for caller process"));
            EXPECT_THAT(
                AccessLines(),
                ElementsAre(HasSubstr(" - Unknown - 605 - Not enough disk space available")));
            EXPECT_THAT(Files(target), IsEmpty());
        }
        EXPECT_EQ(OwedOn(VolumeId()), c.claimed) << "the request gave its claim back";
    }
}

// Something else fills the volume while the body arrives: the spool stops
// at its next look (970, the system's "no space" after it), before the
// volume goes below its reserve, and nothing is stored.
TEST_F(DiskReserve, AGrowingBodyStopsBeforeTheReserveIsTaken) {
    const std::string data = RandomBytes(12 * kMiB, 4);
    server.body = Multipart().File("f", "big.bin", data).Body();
    server.available = 48 * 1024;
    server.pieceSize = 64 * 1024;
    Volume(2 * server.body.size() + kMiB, 20 * kMiB, 2 * kMiB);
    const Reply r = server.Run();
    EXPECT_EQ(r.redirect.value_or("(none)"), "http://localhost/quaxel/error.html");
    const auto lines = AccessLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr(" - Unknown - 970 - Write disk error"));
    EXPECT_THAT(lines[1], HasSubstr(" - Unknown - 28 - GetLastError returned value."));
    EXPECT_THAT(Files(target), IsEmpty());
    EXPECT_GE(lowest, kReserve);
    EXPECT_EQ(OwedOn(VolumeId()), 0u);
}

// With the room there all along, the same body is stored whole.
TEST_F(DiskReserve, AGrowingBodyWithRoomIsStored) {
    const std::string data = RandomBytes(12 * kMiB, 5);
    server.body = Multipart().File("f", "big.bin", data).Body();
    server.available = 48 * 1024;
    server.pieceSize = 64 * 1024;
    Volume(2 * server.body.size() + kMiB);
    const Reply r = server.Run();
    EXPECT_EQ(r.redirect.value_or("(none)"), "http://localhost/quaxel/ok.html");
    EXPECT_TRUE(ReadFile(target + "/big.bin") == data);
    EXPECT_GE(lowest, kReserve);
}

// A body without a length claims its room as it comes: its dump and a copy
// of every byte for the files; it stops (970) while the volume still keeps
// its reserve, with nothing else filling it; with room it is stored.
TEST_F(DiskReserve, ABodyWithoutALengthClaimsAsItComes) {
    struct Case {
        const char* name;
        uint64_t room;
        bool stored;
    };
    const std::string data = RandomBytes(12 * kMiB, 6);
    const std::string body = Multipart().File("f", "big.bin", data).Body();
    const Case cases[] = {
        {"room for it twice and the next look's bytes", 2 * body.size() + 5 * kMiB, true},
        {"room for it once", body.size() + kMiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(target);
        fs::create_directory(target);
        fs::remove(work / "access.log");
        server.body = body;
        server.lengthUnknown = true;
        server.available = 48 * 1024;
        server.pieceSize = 64 * 1024;
        Volume(c.room);
        const Reply r = server.Run();
        if (c.stored) {
            EXPECT_EQ(r.redirect.value_or("(none)"), "http://localhost/quaxel/ok.html");
            EXPECT_TRUE(ReadFile(target + "/big.bin") == data);
        } else {
            EXPECT_EQ(r.redirect.value_or("(none)"), "http://localhost/quaxel/error.html");
            EXPECT_THAT(AccessLines(), ElementsAre(HasSubstr(" - Unknown - 970 - Write disk error"),
                                                   HasSubstr(" - Unknown - 28 - GetLastError")));
            EXPECT_THAT(Files(target), IsEmpty());
        }
        EXPECT_GE(lowest, kReserve);
        EXPECT_EQ(OwedOn(VolumeId()), 0u);
    }
}

}  // namespace
}  // namespace qxl::test
