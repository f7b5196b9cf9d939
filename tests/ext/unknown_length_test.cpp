// SPDX-License-Identifier: Apache-2.0
// Form uploads whose body has no length (cbTotalBytes 0xFFFFFFFF, as a host
// passes a chunked body): read to the end ReadClient reports, held to
// Maxsize as they come, refused before the piece that reaches it is kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/extension_fixture.h"
#include "support/multipart.h"
#include "support/test_files.h"

namespace qxl::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kNoProgress = "[UploadStatus]\nUploadStatus=0\n";

class UnknownLength : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        Configure(kNoProgress);
        server.lengthUnknown = true;
    }

    // A form of exactly `size` bytes holding one file "a.bin".
    static std::string FormOf(std::size_t size, std::string* data = nullptr) {
        const std::size_t frame = Multipart().File("f", "a.bin", "").Body().size();
        const std::string bytes = RandomBytes(size - frame, 5);
        if (data != nullptr) *data = bytes;
        return Multipart().File("f", "a.bin", bytes).Body();
    }
};

TEST_F(UnknownLength, AFormIsStoredWhateverPiecesItComesIn) {
    std::string data;
    const std::string body = FormOf(200000, &data);
    const struct {
        const char* name;
        std::optional<uint32_t> available;
        std::size_t piece;
    } feedings[] = {
        {"all with the block, the end in the first read", std::nullopt, 0},
        {"nothing ahead, 1000-byte reads", 0, 1000},
        {"48 KiB ahead, 7-byte reads", 48 * 1024, 7},
    };
    for (const auto& f : feedings) {
        SCOPED_TRACE(f.name);
        for (const auto& name : Files(target)) fs::remove(target + "/" + name);
        server.body = body;
        server.available = f.available;
        server.pieceSize = f.piece;
        const Reply r = server.Run();
        EXPECT_EQ(r.redirect.value_or("(none)"), "http://localhost/quaxel/ok.html");
        EXPECT_THAT(Files(target), ElementsAre("a.bin"));  // and no dump file left
        EXPECT_EQ(ReadFile(target + "/a.bin"), data);
        EXPECT_GE(r.readCalls, 1);  // the read that found the end
        for (DWORD asked : r.readSizesAsked) EXPECT_LE(asked, 64u * 1024u);
    }
}

TEST_F(UnknownLength, MaxsizeRefusesAsSoonAsTheBodyReachesIt) {
    Configure(std::string(kNoProgress) + "[Security]\nMaxsize=10000\n");
    const struct {
        std::size_t size;
        bool stored;
    } cases[] = {{9999, true}, {10000, false}, {10001, false}, {1 << 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        for (const auto& name : Files(target)) fs::remove(target + "/" + name);
        fs::remove(work / "access.log");
        server.body = FormOf(c.size);
        server.available = 1000;
        server.pieceSize = 1000;
        const Reply r = server.Run();
        const auto lines = AccessLines();
        ASSERT_EQ(lines.size(), 1u);
        if (c.stored) {
            EXPECT_THAT(lines[0], HasSubstr(" - 200 - Successful upload"));
            EXPECT_THAT(Files(target), ElementsAre("a.bin"));
            continue;
        }
        // The same answer as a length announced at the limit, nothing kept,
        // and no more of the body read than reaches the limit.
        EXPECT_FALSE(r.redirect);
        EXPECT_THAT(r.body, HasSubstr("Maxsize limit reached!"));
        EXPECT_THAT(lines[0], HasSubstr("Unknown - 127.0.0.1 - Unknown - 600 - Maxsize limit reached!"));
        EXPECT_THAT(Files(target), IsEmpty());
        EXPECT_LE(r.readCalls, 10);
    }
    // A negative limit refuses before any read.
    Configure(std::string(kNoProgress) + "[Security]\nMaxsize=-1\n");
    server.body = FormOf(500);
    const Reply r = server.Run();
    EXPECT_THAT(r.body, HasSubstr("Maxsize limit reached!"));
    EXPECT_EQ(r.readCalls, 0);
}

// 0xFFFFFFFF with a CONTENT_LENGTH: a body of 4 GiB or more, judged at
// admission by its real length.
TEST_F(UnknownLength, ALengthTheBlockCannotCarryComesAsAServerVariable) {
    Configure(std::string(kNoProgress) + "[Security]\nMaxsize=1000\n");
    server.variables["CONTENT_LENGTH"] = "5368709120";
    server.body = FormOf(500);
    const Reply r = server.Run();
    EXPECT_THAT(r.body, HasSubstr("Maxsize limit reached!"));
    EXPECT_EQ(r.readCalls, 0);
}

TEST_F(UnknownLength, AnEmptyBodyGives920AndABrokenOne651) {
    server.body.clear();
    Reply r = server.Run();
    EXPECT_EQ(r.redirect.value_or("(none)"), "http://localhost/quaxel/error.html");
    ASSERT_EQ(AccessLines().size(), 1u);
    EXPECT_THAT(AccessLines()[0], HasSubstr(" - 920 - "));
    EXPECT_THAT(Files(target), IsEmpty());

    server.body = FormOf(5000);
    server.available = 100;
    server.pieceSize = 500;
    server.failReadAfter = 1000;
    r = server.Run();
    EXPECT_THAT(r.body, HasSubstr("FATAL ERROR: ReadClient call return false ("));
    EXPECT_THAT(Files(target), IsEmpty());
}

}  // namespace
}  // namespace qxl::test
