// SPDX-License-Identifier: Apache-2.0
#include "intake/dump_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/file.h"
#include "tests/support/temp_dir.h"

namespace qxl {
namespace {

// GoogleTest builds a new fixture object for each test, so the folder member is not shared between
// tests. Open returns an owning descriptor; the readers get the bare number from Get(), so the Fd
// must outlive its reader.
class DumpReaderTest : public ::testing::Test {
protected:
    platform::Fd Open(const std::string& content) {
        test::WriteFile(dir / "dump", content);
        return platform::OpenForReading(dir / "dump").fd;
    }
    test::TempDir dir;
};

TEST_F(DumpReaderTest, LinesArriveAsFgetsDeliversThem) {
    // The length 19 is given because the text holds a zero byte, where a C string would end.
    platform::Fd fd = Open(std::string("ab\ncdefgh\n\nx\0y\nlast", 19));
    DumpReader reader(fd.Get());
    std::vector<std::string> pieces;
    while (auto line = reader.ReadLine(4)) pieces.emplace_back(*line);
    // The limit counts bytes with the newline included and cuts longer lines: "cdefgh\n" comes as
    // "cdef" and "gh\n". A zero byte does not end a piece, and the last line comes without a
    // newline.
    EXPECT_EQ(pieces, (std::vector<std::string>{"ab\n", "cdef", "gh\n", "\n", std::string("x\0y\n", 4), "last"}));
    EXPECT_EQ(reader.Offset(), 19u);
    EXPECT_FALSE(reader.ReadLine(4));
    // Offset 3 is the byte after "ab\n". Seeking must work even though the reader has already
    // reported the end.
    ASSERT_TRUE(reader.SeekTo(3));
    EXPECT_EQ(*reader.ReadLine(100), "cdefgh\n");
}

// The fast pass must stop exactly where stepping piece by piece would.
TEST_F(DumpReaderTest, SkipAgreesWithSteppingThroughPieces) {
    std::mt19937 rng(11);
    // Newline stands twice, so about half the bytes end a line and matches are frequent. The
    // modulus 4 leaves out the literal's closing zero.
    const char alphabet[] = "\n\n-a";
    for (int round = 0; round < 400; ++round) {
        std::size_t size = round < 380 ? rng() % 300 : 70000 + rng() % 200000;  // some cross the buffer
        std::string content;
        for (std::size_t i = 0; i < size; ++i) content += alphabet[rng() % 4];
        // A run of up to 39 dashes makes a first line longer than the limit, so some pieces start
        // in the middle of a line.
        if (round % 7 == 0) content = std::string(rng() % 40, '-') + content;
        std::string prefix = round % 3 == 0 ? "-" : round % 3 == 1 ? "--a" : "-a-";
        // The limit is never below the prefix length, since a shorter piece could not hold the
        // prefix.
        std::size_t maxChars = prefix.size() + rng() % 9;

        platform::Fd stepFd = Open(content);
        DumpReader stepper(stepFd.Get());
        std::vector<uint64_t> expected;
        for (;;) {
            // Taken before the read, so it is where the piece starts. Pieces cut from a long line
            // count too: with prefix "-" and limit 1, "--\n" gives matches at 0 and 1.
            uint64_t at = stepper.Offset();
            auto line = stepper.ReadLine(maxChars);
            if (!line) break;
            if (line->starts_with(prefix)) expected.push_back(at);
        }
        platform::Fd skipFd = Open(content);
        DumpReader skipper(skipFd.Get());
        std::vector<uint64_t> found;
        for (;;) {
            // Every byte passed over is shown once, in order.
            const uint64_t from = skipper.Offset();
            std::string passed;
            auto at = skipper.SkipToLineStartingWith(
                prefix, maxChars, [&](std::string_view bytes) { passed += bytes; });
            if (!at) break;
            // The bytes shown run from the old offset up to the match, which is itself left out.
            ASSERT_EQ(passed, content.substr(from, *at - from)) << "round " << round;
            found.push_back(*at);
            skipper.ReadLine(maxChars);  // step over the match, as its line
        }
        ASSERT_EQ(found, expected) << "round " << round << " maxChars " << maxChars;
    }
}

TEST_F(DumpReaderTest, CopyKeepsTheReadPosition) {
    platform::Fd fd = Open("0123456789\nrest\n");
    DumpReader reader(fd.Get());
    ASSERT_EQ(*reader.ReadLine(100), "0123456789\n");
    platform::Fd out = platform::CreateExclusive(dir / "out", 0600).fd;
    // The arguments are a file offset and a length: five bytes from offset 2 are "23456".
    platform::BlockCopy copy = reader.CopyTo(2, 5, out.Get());
    EXPECT_TRUE(copy.ok());
    EXPECT_EQ(copy.copied, 5u);
    // The file has 16 bytes, so from offset 14 just "t\n" is left. A short copy at the end of the
    // file is reported through the count.
    EXPECT_EQ(reader.CopyTo(14, 100, out.Get()).copied, 2u);  // stops at the end
    EXPECT_EQ(test::ReadFile(dir / "out"), "23456t\n");
    // The reader still stands at offset 11, after the first line, although the copies read from 2
    // and from 14.
    EXPECT_EQ(*reader.ReadLine(100), "rest\n");
}

}  // namespace
}  // namespace qxl
