// SPDX-License-Identifier: Apache-2.0
// Reads of shared state: whole files of every size around the direct read's
// block, the descriptor left as it was, and the writer's digest that lets a
// read through the page cache stand.
#include "platform/uncached_read.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/file.h"
#include "tests/support/platform_faults.h"
#include "tests/support/temp_dir.h"

namespace qxl::platform {
namespace {

std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
    return s;
}

TEST(UncachedRead, ReadsTheWholeFileWhateverSizeWasExpected) {
    test::TempDir dir;
    struct Case {
        std::size_t size, expected;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{17, 256}, Case{4095, 4095}, Case{4096, 4096},
                         Case{4097, 4096}, Case{12288, 10}, Case{100000, 100000}, Case{100000, 3},
                         Case{5, 100000}}) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << ", expected " << c.expected);
        const std::string path = dir / "f";
        test::WriteFile(path, Bytes(c.size));
        Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(fd);
        const int flags = ::fcntl(fd.Get(), F_GETFL);
        std::optional<std::string> text = ReadWholeFileUncached(fd.Get(), c.expected);
        ASSERT_TRUE(text);
        EXPECT_TRUE(*text == Bytes(c.size));
        // Writes through the same descriptor stay ordinary (unaligned) ones.
        EXPECT_EQ(::fcntl(fd.Get(), F_GETFL), flags);
        EXPECT_EQ(::pwrite(fd.Get(), "xyz", 3, 1), 3);
    }
}

TEST(UncachedRead, SeesWhatAnotherDescriptorJustWrote) {
    test::TempDir dir;
    const std::string path = dir / "note";
    test::WriteFile(path, "quaxel-counter 1\n41\n");
    Fd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader);
    ASSERT_EQ(ReadWholeFileUncached(reader.Get(), 256), "quaxel-counter 1\n41\n");
    Fd writer(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::pwrite(writer.Get(), "42", 2, 17), 2);
    EXPECT_EQ(ReadWholeFileUncached(reader.Get(), 256), "quaxel-counter 1\n42\n");
}

TEST(UncachedRead, AWriterLeavesTheDigestOfWhatItWroteAndAnyOtherWriteIsReadAnew) {
    test::TempDir dir;
    const std::string path = dir / "upload.ini";
    test::WriteFile(path, "[Internal]\nCounter=7\n");
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.Get(), "8", 1, 19), 1);
    NoteOwnWrite(fd.Get(), "[Internal]\nCounter=8\n");
    char digest[32] = {};
    EXPECT_EQ(::fgetxattr(fd.Get(), "user.quaxel.digest", digest, sizeof digest), 16);
    EXPECT_EQ(ReadWholeFileUncached(fd.Get(), 21), "[Internal]\nCounter=8\n");
    // An editor rewrites it, leaving the digest of the version before.
    test::WriteFile(path, "[Internal]\nCounter=70\n");
    EXPECT_EQ(ReadWholeFileUncached(fd.Get(), 21), "[Internal]\nCounter=70\n");
}

// A read that came between a writer's bytes and its digest (the counter's
// step on another thread or in another process) is read again through the
// cache: reading past it would only wait for the disk. A digest that the
// cached bytes never match (pages the file system kept stale) still sends
// the read past the cache.
TEST(UncachedRead, AReadBetweenAWritersBytesAndItsDigestIsReadAgainThroughTheCache) {
    test::TempDir dir;
    const std::string path = dir / "upload.ini";
    test::WriteFile(path, "[Internal]\nCounter=7\n");
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd);
    NoteOwnWrite(fd.Get(), "[Internal]\nCounter=7\n");
    enum class Writer { Own, OtherProcess, StaleDigest };
    struct Case {
        const char* what;
        Writer writer;
        char digit;  // the counter's last digit the file holds afterwards
        uint64_t pastTheCache;
    };
    for (const Case c : {Case{"this process's write", Writer::Own, '8', 0},
                         Case{"another process's write", Writer::OtherProcess, '9', 0},
                         Case{"a digest the pages do not match", Writer::StaleDigest, '9', 1}}) {
        SCOPED_TRACE(c.what);
        const std::string text = std::string("[Internal]\nCounter=") + c.digit + "\n";
        seam::BetweenReadAndDigest([&] {
            if (c.writer == Writer::StaleDigest) {
                NoteOwnWrite(fd.Get(), "[Internal]\nCounter=5\n");
                return;
            }
            std::optional<OwnWrite> writing;
            if (c.writer == Writer::Own) writing.emplace();
            ASSERT_EQ(::pwrite(fd.Get(), &c.digit, 1, 19), 1);
            NoteOwnWrite(fd.Get(), text);
        });
        const uint64_t before = ReadsPastTheCache();
        EXPECT_EQ(ReadWholeFileUncached(fd.Get(), 21), text);
        seam::BetweenReadAndDigest({});
        EXPECT_EQ(ReadsPastTheCache() - before, c.pastTheCache);
        NoteOwnWrite(fd.Get(), text);
    }
}

TEST(UncachedRead, WhatIsNotAFileFailsAsTheOrdinaryReadDoes) {
    test::TempDir dir;
    Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    errno = 0;
    EXPECT_FALSE(ReadWholeFileUncached(folder.Get(), 10));
    EXPECT_NE(errno, 0);
    EXPECT_FALSE(ReadWholeFileUncached(-1, 10));
}

}  // namespace
}  // namespace qxl::platform
