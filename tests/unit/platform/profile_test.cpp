// SPDX-License-Identifier: Apache-2.0
#include "platform/profile.h"
#include "platform/profile_cache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/syscall.h"
#include "platform/system.h"
#include "support/temp_dir.h"
#include "tests/support/platform_faults.h"

namespace qxl::platform {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Runs the profile functions on real INI files in temporary directories: reading a key, replacing
// or adding one, and the step that reads a counter and writes its next value from a single
// reading. Write tests compare the whole file text, so a change to any neighbouring line fails
// them. The table-driven tests share no state between rows unless a row's files are made once up
// front. Failures are provoked by a seam that makes open fail and by paths that lead to something
// other than a regular file.
constexpr const char* kIni =
    "; a comment line\n"
    "# another = comment\n"
    "[Quaxel]\n"
    "TargetDir = /srv/uploads  \n"
    "  PrefixFiles=\n"
    "Url = http://x/?a=b&c=d\n"
    "Dup=first\n"
    "Dup=second\n"
    "\n"
    "[ UploadStatus ]\n"
    "UploadStatus = 1   \n"
    "[Empty]\n";

struct ReadCase {
    const char* section;
    const char* key;
    const char* def;
    // Counted like a C buffer with its terminating null, so a width of 5 leaves the four
    // characters "/srv" of "/srv/uploads" and a width of 1 leaves an empty string.
    std::size_t width;
    const char* expected;
};

TEST(ProfileRead, PropertiesTheExtensionReliesOn) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    WriteFile(ini, kIni);
    const ReadCase cases[] = {
        {"Quaxel", "TargetDir", "d", 128, "/srv/uploads"},     // blanks trimmed
        {"quaxel", "targetdir", "d", 128, "/srv/uploads"},     // names ignore case
        {"QUAXEL", "TARGETDIR", "d", 128, "/srv/uploads"},
        {"Quaxel", "PrefixFiles", "no", 4, ""},                // empty stays empty
        {"Quaxel", "Missing", "no", 4, "no"},                  // missing key: default
        {"Nowhere", "TargetDir", "dflt", 128, "dflt"},         // missing section
        {"Quaxel", "Url", "", 128, "http://x/?a=b&c=d"},       // '=' inside the value
        {"Quaxel", "Dup", "", 128, "first"},                   // first key wins
        {"Quaxel", "TargetDir", "d", 5, "/srv"},               // cut to width - 1
        {"Quaxel", "TargetDir", "d", 1, ""},
        {"Quaxel", "Missing", "default", 4, "def"},            // the default is cut too
        {"UploadStatus", "UploadStatus", "0", 5, "1"},         // blanks in [ name ]
        {"Empty", "Anything", "x", 8, "x"},
        {"Quaxel", "; a comment line", "x", 64, "x"},          // comments are no keys
        {"Quaxel", "# another", "x", 64, "x"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ReadProfileString(ini, c.section, c.key, c.def, c.width), c.expected);
    }
}

// An absent file is an ordinary case for a reader and gives the same answer as an absent key.
TEST(ProfileRead, MissingFileGivesDefaults) {
    TempDir dir;
    EXPECT_EQ(ReadProfileString(dir / "absent.ini", "Quaxel", "TargetDir", "/tmp", 128), "/tmp");
}

TEST(ProfileRead, WindowsLineEndsAreNotPartOfValues) {
    TempDir dir;
    // If only the line feed were taken as the line end, the value would be "/var/log/q.log" plus a
    // carriage return and would name another file.
    WriteFile(dir / "crlf.ini", "[Quaxel]\r\nLogFile=/var/log/q.log\r\n");
    EXPECT_EQ(ReadProfileString(dir / "crlf.ini", "Quaxel", "LogFile", "", 128), "/var/log/q.log");
}

// Section and key are found whatever their case. Going from 41 to 42 keeps the file's own spelling
// "counter = ", while going from 42 to 100 needs a third digit, so the line takes the caller's
// spelling and loses the blanks around the equals sign.
TEST(ProfileWrite, ReplacesValueAndKeepsEveryOtherLine) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    WriteFile(ini, "; keep me\n[Internal]\ncounter = 41\nOther=x\n\n[Quaxel]\nA=1\n");
    // The same length: only the value's bytes change.
    ASSERT_TRUE(WriteProfileString(ini, "internal", "Counter", "42"));
    EXPECT_EQ(ReadFile(ini), "; keep me\n[Internal]\ncounter = 42\nOther=x\n\n[Quaxel]\nA=1\n");
    // Another length: the line is written anew.
    ASSERT_TRUE(WriteProfileString(ini, "internal", "Counter", "100"));
    EXPECT_EQ(ReadFile(ini), "; keep me\n[Internal]\nCounter=100\nOther=x\n\n[Quaxel]\nA=1\n");
}

TEST(ProfileWrite, AddsKeyToExistingSectionAfterItsLastLine) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    WriteFile(ini, "[Internal]\nOther=x\n\n[Quaxel]\nA=1\n");
    ASSERT_TRUE(WriteProfileString(ini, "Internal", "Counter", "1"));
    // The new key goes below the last line with text, not below the blank line, so the gap before
    // [Quaxel] stays where it was.
    EXPECT_EQ(ReadFile(ini), "[Internal]\nOther=x\nCounter=1\n\n[Quaxel]\nA=1\n");
}

TEST(ProfileWrite, AddsSectionAndCreatesFile) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    ASSERT_TRUE(WriteProfileString(ini, "Internal", "Counter", "1"));
    EXPECT_EQ(ReadFile(ini), "[Internal]\nCounter=1\n");
    ASSERT_TRUE(WriteProfileString(ini, "Quaxel", "TargetDir", "/a=b"));
    // A section added to a file with content is set off by one blank line. The first section of a
    // new file, checked above, gets none.
    EXPECT_EQ(ReadFile(ini), "[Internal]\nCounter=1\n\n[Quaxel]\nTargetDir=/a=b\n");
    // The value is stored without quoting although it holds an equals sign. It reads back whole
    // because only the first one on a line separates key from value.
    EXPECT_EQ(ReadProfileString(ini, "Quaxel", "TargetDir", "", 128), "/a=b");
}

TEST(ProfileWrite, KeepsWindowsLineEndsAndFileMode) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    WriteFile(ini, "[Internal]\r\nCounter=7\r\n");
    std::filesystem::permissions(ini, std::filesystem::perms(0640));
    // Going from 7 to 10 makes the value longer, which rules out overwriting it where it stands.
    // The mode and the line ends must therefore survive a rewrite of the line.
    ASSERT_TRUE(WriteProfileString(ini, "Internal", "Counter", "10"));
    EXPECT_EQ(ReadFile(ini), "[Internal]\r\nCounter=10\r\n");
    // The mask leaves only the read, write and execute bits for the comparison.
    EXPECT_EQ(std::filesystem::status(ini).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0640));
}

TEST(ProfileWrite, LeavesNoTemporaryFilesBehind) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    // The twenty writes cover three situations: 0 creates the file, most later values have the
    // length of the one before, and the move from 9 to 10 needs a longer line.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(WriteProfileString(ini, "Internal", "Counter", std::to_string(i)));
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
    EXPECT_EQ(ReadProfileString(ini, "Internal", "Counter", "", 32), "19");
}

// One step: a whole read, then the key set in place.
std::optional<std::string> Step(const std::string& path, std::string_view value, bool valueBytesOnly = false) {
    ProfileForStep read = ReadProfileForStep(path);
    return WriteProfileStep(path, read, "Internal", "Counter", value, valueBytesOnly);
}

// The configuration is the operator's file: the counter's write changes it in
// place, whatever the value's length, so the file keeps its inode, owner and
// mode, a symbolic link stays a link (its target is written), and no new name
// is needed in the folder.
TEST(ProfileStep, WritesTheFileItselfInPlace) {
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file
        const char* value;
        const char* after;
    };
    const Case cases[] = {
        {"same length", "[Quaxel]\nA=1\n[Internal]\nCounter=41\n", "42",
         "[Quaxel]\nA=1\n[Internal]\nCounter=42\n"},
        {"longer value", "[Internal]\nCounter = 99\n; end\n", "100", "[Internal]\nCounter=100\n; end\n"},
        {"shorter value", "[Internal]\nCounter=-2147483648\r\n[B]\r\n", "1", "[Internal]\nCounter=1\r\n[B]\r\n"},
        {"missing key", "[Internal]\nOther=x\n", "1", "[Internal]\nOther=x\nCounter=1\n"},
        {"missing file", nullptr, "1", "[Internal]\nCounter=1\n"},
    };
    for (const Case& c : cases)
    for (const bool viaLink : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (viaLink ? ", through a link" : ""));
        TempDir dir;
        const std::string real = dir / "real.ini";
        const std::string ini = viaLink ? std::string(dir / "upload.ini") : real;
        if (c.before) WriteFile(real, c.before);
        if (viaLink && c.before) std::filesystem::create_symlink(real, ini);
        if (c.before) ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
        const std::optional<FileStamp> before = StampOf(real);
        EXPECT_EQ(Step(ini, c.value), std::optional<std::string>(c.after));
        EXPECT_EQ(ReadFile(ini), c.after);
        if (!c.before) continue;
        EXPECT_EQ(viaLink, std::filesystem::is_symlink(ini));
        const std::optional<FileStamp> after = StampOf(real);
        EXPECT_EQ(before->inode, after->inode);
        EXPECT_EQ(before->owner, after->owner);
        EXPECT_EQ(before->mode, after->mode);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  viaLink ? 2 : 1);
    }
}

// What an editor wrote since the read is never written over: the step looks
// at the file again right before its write. A step limited to the value's
// own bytes moves nothing else.
TEST(ProfileStep, LeavesAFileThatChangedSinceTheReadOrWouldMove) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    WriteFile(ini, "[Internal]\nCounter=41\n");
    ProfileForStep read = ReadProfileForStep(ini);
    ASSERT_TRUE(read.whole);
    WriteFile(ini, "[Quaxel]\nTargetDir=/srv\n[Internal]\nCounter=41\n");
    EXPECT_FALSE(WriteProfileStep(ini, read, "Internal", "Counter", "42"));
    EXPECT_EQ(ReadFile(ini), "[Quaxel]\nTargetDir=/srv\n[Internal]\nCounter=41\n");

    WriteFile(ini, "[Internal]\nCounter=99\n");
    EXPECT_FALSE(Step(ini, "100", true));
    EXPECT_EQ(Step(ini, "98", true), std::optional<std::string>("[Internal]\nCounter=98\n"));
    WriteFile(ini, "");
    EXPECT_FALSE(Step(ini, "1", true));
    EXPECT_EQ(ReadFile(ini), "");
}

// A configuration that is there but cannot be read (access denied, no
// descriptor left) is never taken for an empty one and written.
TEST(ProfileStep, NeverWritesOverAFileThatCannotBeRead) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    const std::string text = "[Security]\nRejectExt=.EXE\n[Internal]\nCounter=41\n";
    WriteFile(ini, text);
    for (int error : {EACCES, EMFILE, EIO}) {
        SCOPED_TRACE(error);
        seam::FailCall(Call::Open, error, 0, 2);  // for writing, then for reading
        ProfileForStep read = ReadProfileForStep(ini);
        seam::ClearFailures();
        EXPECT_FALSE(read.whole);
        EXPECT_FALSE(read.missing);
        EXPECT_FALSE(WriteProfileStep(ini, read, "Internal", "Counter", "42"));
        EXPECT_EQ(ReadFile(ini), text);
    }
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path())->path().filename(), "upload.ini");
}

// A file changed a moment ago may be half written by an editor; one left
// alone for a while is settled. (The settle time scales as the pauses do.)
TEST(ProfileStep, AFreshlyChangedFileIsNotSettled) {
    TempDir dir;
    const std::string ini = dir / "upload.ini";
    WriteFile(ini, "[Internal]\nCounter=1\n");
    ::setenv(kPauseScaleVariable, "1", 1);
    EXPECT_FALSE(ReadProfileForStep(ini).settled);
    ::setenv(kPauseScaleVariable, "0", 1);
    EXPECT_TRUE(ReadProfileForStep(ini).settled);
    ::unsetenv(kPauseScaleVariable);
}

// Only a regular file is read, and nothing here waits: a FIFO's open would
// wait for a writer, a device's content never ends. A symbolic link to a
// regular file is an ordinary configuration.
TEST(ProfileRead, UnreadableOnlyWhenThereButNotReadable) {
    TempDir dir;
    WriteFile(dir / "ok.ini", "[A]\nB=1\n");
    std::filesystem::create_symlink(dir / "ok.ini", dir / "link.ini");
    std::filesystem::create_directory(dir / "dir.ini");
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0666), 0);
    std::filesystem::create_symlink(dir / "fifo.ini", dir / "fifo-link.ini");
    std::filesystem::create_symlink("/dev/zero", dir / "device.ini");
    std::filesystem::create_symlink("/dev/null", dir / "empty-device.ini");
    struct Case {
        const char* name;
        bool unreadable;
        const char* value;  // of [A] B, default "d"
    };
    const Case cases[] = {
        {"ok.ini", false, "1"},      {"link.ini", false, "1"},  {"missing.ini", false, "d"},
        {"dir.ini", true, "d"},      {"fifo.ini", true, "d"},   {"fifo-link.ini", true, "d"},
        {"device.ini", true, "d"},   {"empty-device.ini", true, "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        EXPECT_EQ(ProfileUnreadable(path), c.unreadable);
        EXPECT_EQ(ReadProfileString(path, "A", "B", "d", 8), c.value);
        ProfileSnapshot snapshot;
        EXPECT_EQ(snapshot.Read(path, "A", "B", "d", 8), c.value);
        if (!c.unreadable) continue;
        EXPECT_FALSE(WriteProfileString(path, "A", "B", "2"));
        EXPECT_FALSE(Step(path, "2"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "dir.ini"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo.ini"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "fifo-link.ini"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "device.ini"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "empty-device.ini"));
    const FileText fifo = ReadWholeFile(dir / "fifo.ini");
    EXPECT_FALSE(fifo);
    EXPECT_EQ(DescribeReadError(fifo.error), "not a regular file");
}

TEST(ProfileWrite, FailsInMissingDirectory) {
    TempDir dir;
    // The file may be created but its directory is not, so the write reports failure.
    EXPECT_FALSE(WriteProfileString(dir / "no/such.ini", "Internal", "Counter", "1"));
}

}  // namespace
}  // namespace qxl::platform
