// SPDX-License-Identifier: Apache-2.0
// Forms parsed as their bodies arrive (no trace, no fixed dump name): the
// files end as a parse of the whole body ends them, whatever pieces the body
// comes in, and nothing is placed before the body is complete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "support/extension_fixture.h"
#include "support/multipart.h"
#include "support/test_files.h"

namespace qxl::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kSettings = "[UploadStatus]\nUploadStatus=0\n[Quaxel]\nPrefixFiles=yes\n";

class FormStreamUpload : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        server.query = "s=!QXL_UPLOAD_STATUS";
    }
    // Every name in the target directory, and the files of this process
    // there with no name.
    std::vector<std::string> Left() const {
        std::vector<std::string> left = Files(target);
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string to = fs::read_symlink(entry.path(), ec).string();
            // The thread's kept dump file stays, empty (intake/whole_body_dump.h).
            if (!ec && to.starts_with(target + "/#") && fs::file_size(entry.path(), ec) > 0) left.push_back(to);
        }
        return left;
    }
};

// This process's bytes read and written through system calls so far.
struct IoCounts {
    uint64_t read = 0, written = 0;
};
IoCounts ProcessIo() {
    IoCounts counts;
    const std::string io = ReadFile("/proc/self/io");
    const auto value = [&](const std::string& key) {
        const std::size_t at = io.find(key + ": ");
        return at == std::string::npos ? 0 : std::stoull(io.substr(at + key.size() + 2));
    };
    counts.read = value("rchar");
    counts.written = value("wchar");
    return counts;
}

// A large file part's bytes are written once, straight to its file, and
// never read back: no dump of the body, no copy out of it.
TEST_F(FormStreamUpload, EachByteIsWrittenOnceAndNothingReadBack) {
    Configure(kSettings, false);
    constexpr std::size_t kSize = 8 << 20;
    const std::string data = RandomBytes(kSize, 9);
    server.body = Multipart().Field("a", "1").File("f", "big.bin", data).Body();
    server.available = 48 * 1024;
    server.pieceSize = 64 * 1024;
    const IoCounts before = ProcessIo();
    ASSERT_THAT(server.Run().redirect.value_or("(none)"), StartsWith("http://localhost/quaxel/ok.html?s=200"));
    const IoCounts after = ProcessIo();
    EXPECT_TRUE(ReadFile(target + "/upl1-big.bin") == data);
    EXPECT_GE(after.written - before.written, kSize);
    EXPECT_LT(after.written - before.written, kSize + kSize / 20);
    EXPECT_LT(after.read - before.read, kSize / 20);
}

// Files beyond those a body keeps open are kept in memory, then (one of 1.5
// MiB) in a shared file; every one is stored whole, numbered in the order of
// its part, however the body is split.
TEST_F(FormStreamUpload, ManyFilesInAnyPiecesAreStoredInOrder) {
    Configure(kSettings, false);
    Multipart form;
    std::vector<std::string> data;
    for (int i = 0; i < 70; ++i) {
        const std::size_t size = i == 66 ? 3 << 19 : i == 68 ? 300000 : std::size_t(997 * (i % 7) + i);
        data.push_back(RandomBytes(size, unsigned(i)));
        form.Field("n" + std::to_string(i), "v").File("f" + std::to_string(i), "p" + std::to_string(i) + ".bin",
                                                       data.back());
    }
    const std::string body = form.Body();
    struct Feeding {
        std::optional<uint32_t> available;
        std::size_t piece;
    };
    int counter = 0;
    for (const Feeding& feeding : {Feeding{std::nullopt, 0}, Feeding{10, 1}, Feeding{100, 4096}, Feeding{0, 70}}) {
        SCOPED_TRACE(feeding.piece);
        for (const auto& name : Files(target)) fs::remove(target + "/" + name);
        server.body = body;
        server.available = feeding.available;
        server.pieceSize = feeding.piece;
        ASSERT_THAT(server.Run().redirect.value_or("(none)"), StartsWith("http://localhost/quaxel/ok.html?s=200&n0=v&"));
        ASSERT_EQ(Files(target).size(), data.size());
        for (std::size_t i = 0; i < data.size(); ++i) {
            const std::string name = "upl" + std::to_string(++counter) + "-p" + std::to_string(i) + ".bin";
            EXPECT_TRUE(ReadFile(target + "/" + name) == data[i]) << name;
        }
    }
}

// A body that ends before its length (a read fails, the client left), or a
// body without a length past Maxsize, stores nothing, takes no number and
// leaves no file, named or not, though its parts' bytes had arrived.
TEST_F(FormStreamUpload, ABodyCutShortPlacesNothing) {
    struct Case {
        const char* name;
        std::string settings;
        bool lengthUnknown;
        std::size_t failAfter;
        const char* page;  // a part of the page the upload ends with
    };
    const std::string body =
        Multipart().File("a", "first.bin", RandomBytes(50000, 1)).File("b", "second.bin", RandomBytes(50000, 2)).Body();
    for (const Case& c : {Case{"cut short", kSettings, false, 80000, "ReadClient call return false"},
                          Case{"past Maxsize", std::string(kSettings) + "[Security]\nMaxsize=90000\n", true, 0,
                               "Maxsize limit reached!"}}) {
        SCOPED_TRACE(c.name);
        Configure(c.settings + "[Internal]\nCounter=7\n", false);
        fs::remove(work / "access.log");
        server.body = body;
        server.available = 1000;
        server.pieceSize = 4096;
        server.lengthUnknown = c.lengthUnknown;
        server.failReadAfter.reset();
        if (c.failAfter > 0) server.failReadAfter = c.failAfter;
        const Reply r = server.Run();
        EXPECT_THAT(r.body, HasSubstr(c.page));
        EXPECT_THAT(Left(), IsEmpty());
        EXPECT_EQ(platform::ReadProfileString(config / "upload.ini", "Internal", "Counter", "", 32), "7");
    }
}

// A part refused once the body is in ends the parse there, as in a parse of
// the whole body: the file before it stays, the fields after it are not
// passed on, and only the parts up to it took a number.
TEST_F(FormStreamUpload, ARefusedPartEndsTheParseWhereAWholeParseWouldEnd) {
    Configure(std::string(kSettings) + "[Security]\nRejectExt=.EXE\n[Internal]\nCounter=0\n", false);
    server.body = Multipart()
                      .Field("before", "1")
                      .File("a", "ok.txt", "kept")
                      .File("b", "tool.exe", RandomBytes(200000, 3))
                      .Field("after", "2")
                      .File("c", "late.txt", "never")
                      .Body();
    server.available = 500;
    server.pieceSize = 3000;
    const Reply r = server.Run();
    EXPECT_THAT(r.redirect.value_or("(none)"), HasSubstr("before=1"));
    EXPECT_THAT(r.redirect.value_or("(none)"), ::testing::Not(HasSubstr("after")));
    EXPECT_THAT(Files(target), ElementsAre("upl1-ok.txt"));
    EXPECT_EQ(platform::ReadProfileString(config / "upload.ini", "Internal", "Counter", "", 32), "2");
    EXPECT_THAT(AccessLines(), ElementsAre(HasSubstr(" - 975 - ")));
}

}  // namespace
}  // namespace qxl::test
