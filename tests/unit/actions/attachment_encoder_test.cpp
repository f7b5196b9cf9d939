// SPDX-License-Identifier: Apache-2.0
#include "actions/attachment_encoder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace qxl {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Checks EncodeAttachment from several sides: exact text for tiny sources, line lengths around the
// 45-byte line, agreement with the system's uudecode, uuencode and base64, the mode on the begin
// line, and the result and leftover output of each failure tried. The fixture gives every test its
// own directory with a source and an output path, and Encode runs one successful round through
// them. The expected headers here are compared byte for byte, Message-ID included, so the header
// for a given name has to be the same on every run.
constexpr const char* kUuHeader =
    "MIME-Version: 1.0\n"
    "Content-Description: \"File photo.jpg in UUENCODED format\"\n"
    "Message-ID: <12379094073068_photo.jpg>\n"
    "Content-Type: application\\octet-stream; name=\"photo.jpg\"\n"
    "Content-Transfer-Encoding: UUENCODED\n"
    "Content-Disposition: attachment; filename=\"photo.jpg\"\n"
    "\n"
    "begin 660 photo.jpg\n";

// Differs from the uuencode header in the description, the transfer encoding and the begin line.
// The doubled backslash in the type line stands for a single one in the output.
constexpr const char* kBase64Header =
    "MIME-Version: 1.0\n"
    "Content-Description: \"File photo.jpg in UUENCODED-base64 format\"\n"
    "Message-ID: <12379094073068_photo.jpg>\n"
    "Content-Type: application\\octet-stream; name=\"photo.jpg\"\n"
    "Content-Transfer-Encoding: UUENCODED-base64\n"
    "Content-Disposition: attachment; filename=\"photo.jpg\"\n"
    "\n"
    "begin-base64 660 photo.jpg\n";

// The standard fixes the mt19937 sequence for a seed, so a failing size fails again with the same
// bytes.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random() & 0xff);
    return bytes;
}

// getline drops the line ends, and a final newline adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs a shell command of the test (paths are temp paths without blanks).
int Shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

class EncodeAttachmentTest : public ::testing::Test {
protected:
    // Encodes content stored as photo.jpg; returns the output file's text.
    std::string Encode(const std::string& content, AttachmentStyle style) {
        WriteFile(source_, content);
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(EncodeAttachment(source_, output_, style), EncodeResult::Done);
        return ReadFile(output_);
    }

    // Must stay declared before the two paths: members are initialised in declaration order and
    // both paths are built from it.
    TempDir dir_;
    std::string source_ = dir_ / "photo.jpg";
    std::string output_ = dir_ / "photo.jpg.uu";
};

// content is a std::string since one case holds NUL bytes; bodyAndEnd is the text expected right
// after the begin line.
struct BodyCase {
    const char* label;
    std::string content;
    AttachmentStyle style;
    const char* bodyAndEnd;
};

// Uuencode turns each 6-bit value into the character 32 above it, with a backquote for zero, after
// a length character. "A" is 0x41: length 1 gives '!', the groups 16 and 16 give "00", and the two
// empty groups give two backquotes.
TEST_F(EncodeAttachmentTest, SmallSourcesGiveExactText) {
    const BodyCase cases[] = {
        {"empty uuencode", "", AttachmentStyle::Uuencode, "`\nend\n"},
        {"empty base64", "", AttachmentStyle::Base64, "====\n"},
        {"one byte uuencode", "A", AttachmentStyle::Uuencode, "!00``\n`\nend\n"},
        {"one byte base64", "A", AttachmentStyle::Base64, "QQ==\n====\n"},
        {"two bytes uuencode", "AB", AttachmentStyle::Uuencode, "\"04(`\n`\nend\n"},
        {"two bytes base64", "AB", AttachmentStyle::Base64, "QUI=\n====\n"},
        {"three bytes uuencode", "ABC", AttachmentStyle::Uuencode, "#04)#\n`\nend\n"},
        {"three bytes base64", "ABC", AttachmentStyle::Base64, "QUJD\n====\n"},
        {"zero bytes use the backquote", std::string(3, '\0'), AttachmentStyle::Uuencode,
         "#````\n`\nend\n"},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.label);
        const char* header = c.style == AttachmentStyle::Base64 ? kBase64Header : kUuHeader;
        EXPECT_EQ(Encode(c.content, c.style), std::string(header) + c.bodyAndEnd);
    }
}

// 45 bytes become 60 characters, and uuencode puts a length character in front, making 61. 91
// bytes are two full lines and one byte, whose last line is one group of 4, or 5 with the length.
TEST_F(EncodeAttachmentTest, FullLinesHold45Bytes) {
    struct Case {
        std::size_t size;
        AttachmentStyle style;
        std::size_t bodyLines;
        std::size_t lastLength;
    };
    const Case cases[] = {
        {45, AttachmentStyle::Uuencode, 1, 61}, {90, AttachmentStyle::Uuencode, 2, 61}, {91, AttachmentStyle::Uuencode, 3, 5},
        {45, AttachmentStyle::Base64, 1, 60},   {90, AttachmentStyle::Base64, 2, 60},   {91, AttachmentStyle::Base64, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, style " << int(c.style));
        std::vector<std::string> lines = Lines(Encode(RandomBytes(c.size, 7), c.style));
        // Seven header lines, the blank one included, and the begin line.
        const std::size_t header = 8;
        // Base64 ends with "====" alone, uuencode with the zero-length line and "end".
        const std::size_t end = c.style == AttachmentStyle::Base64 ? 1 : 2;
        // Fatal, because the indexing below relies on this count.
        ASSERT_EQ(lines.size(), header + c.bodyLines + end);
        // Stops short of the last body line, which is checked after the loop; with a single body
        // line it does not run at all. 'M' is 32 + 45, the length character of a full line.
        for (std::size_t i = header; i + 1 < header + c.bodyLines; ++i) {
            EXPECT_EQ(lines[i].size(), c.style == AttachmentStyle::Base64 ? 60u : 61u);
            if (c.style != AttachmentStyle::Base64) {
                EXPECT_EQ(lines[i][0], 'M');
            }
        }
        EXPECT_EQ(lines[header + c.bodyLines - 1].size(), c.lastLength);
    }
}

TEST_F(EncodeAttachmentTest, EachStyleHasItsBeginLine) {
    const std::pair<AttachmentStyle, const char*> cases[] = {
        {AttachmentStyle::Uuencode, "begin 660 photo.jpg"},
        {AttachmentStyle::Base64, "begin-base64 660 photo.jpg"},
    };
    for (const auto& [style, begin] : cases) {
        SCOPED_TRACE(int(style));
        // Index 7 is the eighth line, after the seven header lines; at() throws if the output is
        // shorter.
        EXPECT_EQ(Lines(Encode("x", style)).at(7), begin);
    }
}

// The real decoders and encoders of the system agree with ours, byte for byte.
TEST_F(EncodeAttachmentTest, MatchesSystemCodecsAndDecodesBack) {
    // The sizes cover every remainder modulo 3, so each form of padding, and 44 and 46 sit on
    // either side of a full line.
    for (std::size_t size : {1u, 2u, 3u, 44u, 46u, 1000u, 65537u}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        const std::string content = RandomBytes(size, unsigned(size));
        const std::string decoded = dir_ / "decoded";
        const std::string reference = dir_ / "reference";
        for (AttachmentStyle style : {AttachmentStyle::Uuencode, AttachmentStyle::Base64}) {
            SCOPED_TRACE(int(style));
            // Otherwise the file decoded for the previous style could satisfy the comparison.
            std::filesystem::remove(decoded);
            std::string text = Encode(content, style);
            ASSERT_EQ(Shell("uudecode -o " + decoded + " " + output_), 0);
            EXPECT_EQ(ReadFile(decoded), content);

            // The header lines do not contain "begin", so the first match is the begin line;
            // cutting through its newline leaves the body and the end.
            std::string body = text.substr(text.find("begin"));
            body = body.substr(body.find('\n') + 1);
            if (style == AttachmentStyle::Base64) {
                // Lines of 60 characters match 45 source bytes. The tool writes no end marker, so
                // "====" is added to its output.
                ASSERT_EQ(Shell("base64 -w 60 " + source_ + " > " + reference), 0);
                EXPECT_EQ(body, ReadFile(reference) + "====\n");
            } else {
                ASSERT_EQ(Shell("uuencode " + source_ + " photo.jpg > " + reference), 0);
                std::string expected = ReadFile(reference);
                // The tool's begin line carries the source file's own mode, so both begin lines
                // are left out of the comparison.
                EXPECT_EQ(body, expected.substr(expected.find('\n') + 1));
            }
        }
    }
}

// The two scripts have the same content and differ only in their permission bits, so 777 against
// 660 must come from the execute permission.
TEST_F(EncodeAttachmentTest, ExecutableProgramsGetMode777) {
    const std::string elf = dir_ / "tool";
    std::filesystem::copy_file("/bin/true", elf);
    const std::string script = dir_ / "run.sh";
    WriteFile(script, "#!/bin/sh\nexit 0\n");
    ::chmod(script.c_str(), 0755);
    const std::string plainScript = dir_ / "plain.sh";
    WriteFile(plainScript, "#!/bin/sh\nexit 0\n");
    ::chmod(plainScript.c_str(), 0644);

    const std::pair<std::string, const char*> cases[] = {
        {elf, "begin 777 tool"},
        {script, "begin 777 run.sh"},
        {plainScript, "begin 660 plain.sh"},
    };
    for (const auto& [path, begin] : cases) {
        SCOPED_TRACE(path);
        // Every case writes to the same output path, so a failed run has to stop the test before
        // an earlier case's text is read.
        ASSERT_EQ(EncodeAttachment(path, output_, AttachmentStyle::Uuencode), EncodeResult::Done);
        EXPECT_EQ(Lines(ReadFile(output_)).at(7), begin);
    }
}

// The output is created even though the source cannot be opened, but not even the header is
// written to it.
TEST_F(EncodeAttachmentTest, MissingSourceLeavesAnEmptyOutput) {
    EXPECT_EQ(EncodeAttachment(dir_ / "missing.jpg", output_, AttachmentStyle::Uuencode),
              EncodeResult::SourceOpenFailed);
    ASSERT_TRUE(std::filesystem::exists(output_));
    EXPECT_EQ(std::filesystem::file_size(output_), 0u);
}

TEST_F(EncodeAttachmentTest, SourceReadFailureWritesNoEnd) {
    // A directory opens for reading but every read of it fails.
    const std::string folder = dir_ / "folder";
    std::filesystem::create_directory(folder);
    EXPECT_EQ(EncodeAttachment(folder, output_, AttachmentStyle::Uuencode), EncodeResult::SourceReadFailed);
    std::vector<std::string> lines = Lines(ReadFile(output_));
    // The header and begin line are already out when the read fails. With no end line after them,
    // the text cannot pass for a complete attachment.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines.back(), "begin 660 folder");
}

TEST_F(EncodeAttachmentTest, OutputFailuresGive1900) {
    // The source is readable, so both failures below can only come from the output side.
    WriteFile(source_, RandomBytes(100, 1));
    EXPECT_EQ(EncodeAttachment(source_, dir_ / "no-such-dir/out.uu", AttachmentStyle::Uuencode),
              EncodeResult::OutputFailed);
    // /dev/full opens, then every write fails with ENOSPC: a truncated
    // attachment must not pass for a complete one.
    EXPECT_EQ(EncodeAttachment(source_, "/dev/full", AttachmentStyle::Uuencode), EncodeResult::OutputFailed);
}

TEST_F(EncodeAttachmentTest, ExistingOutputIsTruncated) {
    // Much longer than the new text, so any old bytes left behind would break the exact
    // comparison.
    WriteFile(output_, std::string(10000, 'x'));
    EXPECT_EQ(Encode("", AttachmentStyle::Base64), std::string(kBase64Header) + "====\n");
}

// Exclusive output: whatever holds the name, a file or a link to one, is left
// as it is, and the answer tells a taken name from other failures.
TEST_F(EncodeAttachmentTest, ExclusiveOutputNeverTouchesWhatExists) {
    WriteFile(source_, "the upload");
    WriteFile(output_, "someone else's file");
    EXPECT_EQ(EncodeAttachment(source_, output_, AttachmentStyle::Uuencode, Output::Exclusive),
              EncodeResult::OutputExists);
    EXPECT_EQ(ReadFile(output_), "someone else's file");

    const std::string link = dir_ / "link.uu";
    // The link dangles: an open that followed it would create the target, which the check below
    // rules out.
    std::filesystem::create_symlink(dir_ / "target", link);
    EXPECT_EQ(EncodeAttachment(source_, link, AttachmentStyle::Uuencode, Output::Exclusive),
              EncodeResult::OutputExists);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "target"));

    // A missing folder is not a taken name, so exclusive mode has to answer OutputFailed here, not
    // OutputExists.
    EXPECT_EQ(EncodeAttachment(source_, dir_ / "no-such-dir/out.uu", AttachmentStyle::Uuencode,
                               Output::Exclusive),
              EncodeResult::OutputFailed);
    const std::string fresh = dir_ / "fresh.uu";
    EXPECT_EQ(EncodeAttachment(source_, fresh, AttachmentStyle::Uuencode, Output::Exclusive),
              EncodeResult::Done);
    EXPECT_NE(ReadFile(fresh).find("begin 660 photo.jpg\n"), std::string::npos);
}

}  // namespace
}  // namespace qxl
