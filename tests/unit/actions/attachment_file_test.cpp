// SPDX-License-Identifier: Apache-2.0
#include "actions/attachment_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"

namespace qxl {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Checks which output name EncodeBesideUpload picks, and what it leaves on disk when it fails,
// using real files in temporary directories. Names are tried from .uu through .1.uu up to .999.uu,
// and the tests occupy some or all of them first. Names reduces a directory to a set of bare file
// names, so one comparison catches both missing and extra files, whatever order the listing comes
// in.
std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(EncodeBesideUploadTest, EveryNameTakenFailsWithoutTouchingOne) {
    TempDir dir;
    const std::string stored = dir / "photo.jpg";
    WriteFile(stored, "the upload");
    WriteFile(stored + ".uu", "taken");
    for (int n = 1; n <= 999; ++n) WriteFile(stored + "." + std::to_string(n) + ".uu", "taken");

    const AttachmentFile made = EncodeBesideUpload(stored, AttachmentStyle::Uuencode);
    EXPECT_EQ(made.result, EncodeResult::OutputFailed);
    EXPECT_EQ(made.path, "");
    // The upload, the plain .uu and 999 numbered names make 1001, so no file such as .1000.uu was
    // added.
    EXPECT_EQ(Names(dir.path()).size(), 1001u);
    for (const char* name : {".uu", ".1.uu", ".500.uu", ".999.uu"})
        EXPECT_EQ(ReadFile(stored + name), "taken") << name;
}

// A failure that is not a taken name ends the search at once: a missing
// upload leaves one empty file, not one per free name.
TEST(EncodeBesideUploadTest, OtherFailuresStopAtTheFirstFreeName) {
    TempDir dir;
    const std::string stored = dir / "gone.jpg";
    WriteFile(stored + ".uu", "taken");
    const AttachmentFile made = EncodeBesideUpload(stored, AttachmentStyle::Base64);
    EXPECT_EQ(made.result, EncodeResult::SourceOpenFailed);
    // The path is filled in despite the failure, because the empty output file already exists by
    // then.
    EXPECT_EQ(made.path, stored + ".1.uu");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"gone.jpg.uu", "gone.jpg.1.uu"}));
    EXPECT_EQ(ReadFile(stored + ".1.uu"), "");

    // Neither source nor output can be opened here; OutputFailed shows that the output is tried
    // first.
    EXPECT_EQ(EncodeBesideUpload(dir / "no-such-dir/photo.jpg", AttachmentStyle::Uuencode).result,
              EncodeResult::OutputFailed);
}

}  // namespace
}  // namespace qxl
