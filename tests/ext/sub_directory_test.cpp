// SPDX-License-Identifier: Apache-2.0
// The sub-directory directive through the extension's entry point: an upload
// lands as many levels below the target directory as the directives name
// (each directive one step further down), or in the target directory itself,
// never through a symbolic link and never above it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/extension_fixture.h"
#include "support/multipart.h"

namespace qxl::test {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;

// Runs a table of directive queries through one fixture and checks each upload twice: by the
// directory the redirect reports and by the file found on disk. The cases share one target tree
// and run in order, so a directory made by an earlier case is still there for later ones.
class SubDirectory : public ExtensionTest {};

TEST_F(SubDirectory, StoresDownTheNamedLevelsOrInTheTargetNeverOutside) {
    Configure("[UploadStatus]\nUploadStatus=0\n[Quaxel]\nCreateSubDir=1\n");
    const std::string outside = work / "outside";
    fs::create_directory(outside);
    fs::create_directory(target + "/inside");
    fs::create_directory_symlink(outside, target + "/out");
    // This link's destination lies inside the target, yet the table expects it to be passed over
    // like the one leading out: being a link is enough.
    fs::create_directory_symlink(target + "/inside", target + "/in-link");
    fs::create_directory_symlink(outside, target + "/inside/to-out");
    struct Case {
        const char* query;
        const char* storedIn;  // below the target directory
    };
    // A refused directive is dropped whole, but the others still count. "inside/to-out" stores in
    // the target itself, while "inside" followed by "to-out" stays in /inside; "inside", "..",
    // "made" skips the middle one and ends in /inside/made.
    const Case cases[] = {
        {"!QXL_TARGET_SUBDIRECTORY=out", ""},
        {"!QXL_TARGET_SUBDIRECTORY=in-link", ""},
        {"!QXL_TARGET_SUBDIRECTORY=inside", "/inside"},
        {"!QXL_TARGET_SUBDIRECTORY=made", "/made"},
        {"!QXL_TARGET_SUBDIRECTORY=made\\deeper", "/made/deeper"},
        {"!QXL_TARGET_SUBDIRECTORY=inside/deeper", "/inside/deeper"},
        {"!QXL_TARGET_SUBDIRECTORY=inside&!QXL_TARGET_SUBDIRECTORY=deeper", "/inside/deeper"},
        {"!QXL_TARGET_SUBDIRECTORY=inside&!QXL_TARGET_SUBDIRECTORY=deeper\\third",
         "/inside/deeper/third"},
        {"!QXL_TARGET_SUBDIRECTORY=inside&!QXL_TARGET_SUBDIRECTORY=..&!QXL_TARGET_SUBDIRECTORY=made",
         "/inside/made"},
        {"!QXL_TARGET_SUBDIRECTORY=out/deeper", ""},
        {"!QXL_TARGET_SUBDIRECTORY=in-link\\deeper", ""},
        {"!QXL_TARGET_SUBDIRECTORY=inside/to-out", ""},
        {"!QXL_TARGET_SUBDIRECTORY=inside&!QXL_TARGET_SUBDIRECTORY=to-out", "/inside"},
        {"!QXL_TARGET_SUBDIRECTORY=inside//deeper", ""},
        {"!QXL_TARGET_SUBDIRECTORY=inside/", ""},
        {"!QXL_TARGET_SUBDIRECTORY=/inside", ""},
        {"!QXL_TARGET_SUBDIRECTORY=inside/../made", ""},
        {"!QXL_TARGET_SUBDIRECTORY=..", ""},
        {"!QXL_TARGET_SUBDIRECTORY=..\\outside", ""},
        {"!QXL_TARGET_SUBDIRECTORY=../outside", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Many cases end in the same directory, so each needs its own name (f1.txt, f2.txt and so
        // on); a repeated one would be refused as existing.
        const std::string name = "f" + std::to_string(++n) + ".txt";
        server.query = std::string(c.query) + "&s=!QXL_UPLOAD_STATUS&d=!QXL_TARGET_DIRECTORY";
        server.body = Multipart().File("f", name, "data").Body();
        Reply r = server.Run();
        ASSERT_TRUE(r.redirect);
        // Status 200 is expected in the fallback cases too: a refused directive changes the place,
        // not the outcome.
        EXPECT_THAT(*r.redirect, EndsWith("&s=200&d=" + target + c.storedIn));
        EXPECT_EQ(ReadFile(target + c.storedIn + "/" + name), "data");
        // Checked after each upload, so the trace names the query that wrote through a link.
        EXPECT_TRUE(fs::is_empty(outside));
    }
    EXPECT_FALSE(fs::exists(outside + "/deeper"));
}

}  // namespace
}  // namespace qxl::test
