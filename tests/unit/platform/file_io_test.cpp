// SPDX-License-Identifier: Apache-2.0
// The descriptor helpers under calls that come back short or fail, made real
// through the system-call seam.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/block_copy.h"
#include "platform/spool_mark.h"
#include "platform/syscall.h"
#include "tests/support/platform_faults.h"
#include "tests/support/temp_dir.h"

namespace qxl::platform {
namespace {

// Runs the file helpers on real files in a temporary folder while the seam makes chosen system
// calls come back short or fail. A test sets the failure first, then calls the helper and checks
// both the result it returns and what is left on disk. Failures stay set outside the fixture, so
// they are cleared after each test, and within a test before a step that must not meet them. The
// pattern made here repeats every 26 bytes, so a lost or doubled piece shows unless its length is
// a multiple of 26.
std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
    return s;
}

class FileIo : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends the test early, so a failure left over cannot reach the next
    // test.
    void TearDown() override { seam::ClearFailures(); }

    // Keeps just the descriptor and drops the error. The creation is exclusive, so a test needs a
    // new name for each file.
    Fd Create(const std::string& name) { return CreateExclusive(dir / name, 0600).fd; }

    test::TempDir dir;
    const std::string data = Bytes(100000);
};

TEST_F(FileIo, ShortWritesAreCompleted) {
    Fd out = Create("out");
    // At 7 bytes a call, 100000 bytes take 14286 writes, and WriteAll has to move on by what each
    // call returned.
    seam::ShortenCall(Call::Write, 7, 0, 1 << 20);
    IoResult written = WriteAll(out.Get(), data.data(), data.size());
    EXPECT_FALSE(written.error);
    EXPECT_EQ(written.bytes, data.size());
    // Compared as a bool, so a mismatch does not print two strings of 100000 bytes.
    EXPECT_TRUE(test::ReadFile(dir / "out") == data);
}

TEST_F(FileIo, AWriteThatMovesNothingIsAnErrorNotALoop) {
    Fd out = Create("out");
    // A write that returns 0 sets no errno. Without a rule for it, WriteAll would either repeat
    // the call without end or report an old error.
    seam::ShortenCall(Call::Write, 0, 0, 1 << 20);
    IoResult written = WriteAll(out.Get(), data.data(), data.size());
    EXPECT_EQ(written.error, std::errc::io_error);
    EXPECT_EQ(written.bytes, 0u);
}

TEST_F(FileIo, FailedWriteReportsItsErrnoAndTheBytesBefore) {
    Fd out = Create("out");
    // The limit equals the length of the first write, so that one still completes in full.
    seam::ShortenCall(Call::Write, 1000, 0, 1);
    IoResult first = WriteAll(out.Get(), data.data(), 1000);
    ASSERT_FALSE(first.error);
    seam::FailCall(Call::Write, ENOSPC);
    IoResult second = WriteAll(out.Get(), data.data(), data.size());
    EXPECT_EQ(second.error, std::errc::no_space_on_device);
    // The count belongs to this call of WriteAll, not to the file: the 1000 bytes written earlier
    // are not in it.
    EXPECT_EQ(second.bytes, 0u);
    EXPECT_EQ(test::ReadFile(dir / "out"), data.substr(0, 1000));
}

TEST_F(FileIo, ShortReadsAreCompletedUpToTheEnd) {
    test::WriteFile(dir / "in", data);
    Fd in = OpenForReading(dir / "in").fd;
    seam::ShortenCall(Call::Read, 3, 0, 1 << 20);
    // Ten bytes more than the file holds, so ReadFull has to meet the end of the file. That is not
    // an error; the caller learns of it from a byte count below the size asked for.
    std::string got(data.size() + 10, '\0');
    IoResult read = ReadFull(in.Get(), got.data(), got.size());
    EXPECT_FALSE(read.error);
    ASSERT_EQ(read.bytes, data.size());
    got.resize(read.bytes);
    EXPECT_TRUE(got == data);
}

TEST_F(FileIo, ShortKernelCopiesAndShortBufferCopiesMoveEveryByte) {
    test::WriteFile(dir / "in", data);
    // The same copy is made both ways: through the kernel in pieces of 999 bytes, then through a
    // buffer. As 999 is 38 times 26 plus 11, a piece skipped or repeated would shift the pattern.
    for (bool kernel : {true, false}) {
        SCOPED_TRACE(kernel ? "copy_file_range" : "read and write");
        Fd in = OpenForReading(dir / "in").fd;
        const std::string name = kernel ? "k" : "b";
        Fd out = Create(name);
        if (kernel) {
            seam::ShortenCall(Call::CopyRange, 999, 0, 1 << 20);
        } else {
            // EXDEV is what the kernel call reports between file systems; CopyBlocks must then go
            // on with read and write instead of giving up.
            seam::FailCall(Call::CopyRange, EXDEV, 0, 1 << 20);
            seam::ShortenCall(Call::Read, 999, 0, 1 << 20);
        }
        // Starts at offset 10 but asks for 100000 bytes where 99990 remain, so the copy ends at
        // the end of the source and still counts as ok.
        BlockCopy copy = CopyBlocks(in.Get(), 10, data.size(), out.Get());
        // Otherwise the shortened kernel copy of the first round would still be set in the second.
        seam::ClearFailures();
        EXPECT_TRUE(copy.ok());
        EXPECT_EQ(copy.copied, data.size() - 10);  // stopped at the end of the source
        EXPECT_TRUE(test::ReadFile(dir / name) == data.substr(10));
    }
}

TEST_F(FileIo, ExclusiveCreationRefusesAnExistingName) {
    test::WriteFile(dir / "taken", "keep");
    OpenedFile again = CreateExclusive(dir / "taken", 0600);
    EXPECT_FALSE(again.fd);
    EXPECT_EQ(again.error, std::errc::file_exists);
    // The old content shows that the refused call did not truncate the file.
    EXPECT_EQ(test::ReadFile(dir / "taken"), "keep");
}

// A whole-file read that fails says why, without the caller reading errno.
TEST_F(FileIo, WholeFileReadsCarryTheirError) {
    test::WriteFile(dir / "text", "content");
    std::filesystem::create_directory(dir / "folder");
    const struct {
        std::string name;
        std::errc error;  // errc{}: read
    } cases[] = {
        {"text", std::errc{}},
        {"missing", std::errc::no_such_file_or_directory},
        {"folder", std::errc::is_a_directory},
    };
    for (const auto& c : cases) {
        // Cleared so that an errno from an earlier case cannot pass for this one's; the error is
        // then taken from the result alone.
        errno = 0;
        const FileText text = ReadWholeFile(dir / c.name);
        EXPECT_EQ(bool(text), c.error == std::errc{}) << c.name;
        EXPECT_EQ(text.error.value(), int(c.error)) << c.name;
    }
    EXPECT_EQ(*ReadWholeFile(dir / "text"), "content");

    // A device that never ends, past what a whole-file read takes.
    Fd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(zero);
    const FileText endless = ReadWholeFile(zero.Get());
    EXPECT_FALSE(endless);
    EXPECT_EQ(endless.error.value(), kNotRegularFile);

    seam::FailCall(Call::Open, ENOSPC);
    EXPECT_EQ(OpenForReading(dir / "text").error, std::errc::no_space_on_device);
}

// A taken name leads to another try, while a different error ends the search at once. With t1 and
// t2 taken, the third call of the naming function gives t3.
TEST_F(FileIo, TempFilesTryAnotherNameWhileTheirsIsTaken) {
    test::WriteFile(dir / "t1", "");
    test::WriteFile(dir / "t2", "");
    int calls = 0;
    TempFile temp = CreateTempFile(
        [&](uint32_t) { return dir / ("t" + std::to_string(++calls)); }, 0600);
    EXPECT_TRUE(temp.fd);
    EXPECT_EQ(temp.path, dir / "t3");

    TempFile none = CreateTempFile([&](uint32_t) { return dir / "missing/t"; }, 0600);
    EXPECT_FALSE(none.fd);
    EXPECT_TRUE(none.path.empty());
    EXPECT_EQ(none.error, std::errc::no_such_file_or_directory);

    // This function gives the same taken name each time, so the tries must be limited; the last
    // error is what comes back.
    TempFile full = CreateTempFile([&](uint32_t) { return dir / "t1"; }, 0600);
    EXPECT_FALSE(full.fd);
    EXPECT_EQ(full.error, std::errc::file_exists);
}

// Naming without replacing, by rename or (where the file system has no such
// rename) by hard link: what stands under the name is never touched.
TEST_F(FileIo, RenameNoReplaceNeverReplaces) {
    struct Case {
        const char* name;
        const char* taken;  // what stands under the new name first: "", "file" or "link"
        std::errc error;
    } cases[] = {
        {"free name", "", std::errc()},
        {"a file of that name", "file", std::errc::file_exists},
        {"a dangling link of that name", "link", std::errc::file_exists},
    };
    for (bool byLink : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (byLink ? " (hard link)" : " (rename)"));
            // A folder of its own for each case, as all six use the same names.
            test::TempDir here;
            test::WriteFile(here / "new", "new");
            if (std::string(c.taken) == "file") test::WriteFile(here / "name", "old");
            // The link's target does not exist, so a check that follows links would call the name
            // free.
            if (std::string(c.taken) == "link") std::filesystem::create_symlink(here / "nowhere", here / "name");
            // EINVAL is how a file system without a no-replace rename answers, and it sends
            // RenameNoReplace to the hard link.
            if (byLink) seam::FailCall(Call::Rename, EINVAL);
            EXPECT_EQ(RenameNoReplace(here / "new", here / "name").value(), int(c.error));
            seam::ClearFailures();
            if (c.error == std::errc()) {
                EXPECT_EQ(test::ReadFile(here / "name"), "new");
                // A hard link alone would leave the file under both names, so the old one has to
                // be removed as well.
                EXPECT_FALSE(FileExists(here / "new"));
            } else {
                EXPECT_EQ(test::ReadFile(here / "new"), "new");
                if (std::string(c.taken) == "file") EXPECT_EQ(test::ReadFile(here / "name"), "old");
                if (std::string(c.taken) == "link") EXPECT_TRUE(std::filesystem::is_symlink(here / "name"));
                // Nothing may be created through the dangling link either.
                EXPECT_FALSE(FileExists(here / "nowhere"));
            }
        }
    }
}

// Setting and clearing return an error, so false means success there; from HasSpoolMark, false
// means there is no mark. The mark is looked up both by path and by descriptor.
TEST_F(FileIo, SpoolMarksGoOnAndComeOff) {
    Fd file = Create("spool");
    EXPECT_FALSE(HasSpoolMark(dir / "spool"));
    EXPECT_FALSE(ClearSpoolMark(file.Get()));  // none there: nothing to do
    ASSERT_FALSE(SetSpoolMark(file.Get()));
    EXPECT_TRUE(HasSpoolMark(dir / "spool"));
    EXPECT_TRUE(HasSpoolMark(file.Get()));
    EXPECT_FALSE(ClearSpoolMark(file.Get()));
    EXPECT_FALSE(HasSpoolMark(dir / "spool"));
    // Where marks are not supported, the caller gets the error and the file stays unmarked.
    seam::FailCall(Call::Mark, ENOTSUP);
    EXPECT_EQ(SetSpoolMark(file.Get()), std::errc::not_supported);
    EXPECT_FALSE(HasSpoolMark(file.Get()));
}

}  // namespace
}  // namespace qxl::platform
