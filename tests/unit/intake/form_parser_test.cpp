// SPDX-License-Identifier: Apache-2.0
#include "intake/form_parser.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "common/sha256.h"
#include "platform/syscall.h"
#include "tests/support/intake_env.h"
#include "tests/support/multipart.h"
#include "tests/support/parser_differential.h"
#include "tests/support/platform_faults.h"

namespace qxl {
namespace {

using test::IntakeEnv;
using test::Multipart;

// Feeds multipart bodies to the form parser and checks its result, the request's recorded fields
// and sizes, and the files left in the target directory. One table of bodies is run from a dump
// file, from memory, and with recording and checksums on, so the ways in cannot drift apart.
// Further tests cover width limits, part limits, taken names and trace messages. The last group
// makes chosen system calls fail; those failures stay armed until cleared, so each user of them
// has to clear them.
const std::string kB = "----QuaxelBoundary7MA4YWxkTrZu0gW";
// A delimiter line is the boundary with two dashes in front; bodies put together by hand start
// their parts with this.
const std::string kDelim = "--" + kB;

// Ends after the blank line, so the caller appends the data and decides whether a delimiter
// follows. The filename goes in unescaped, which lets a row send stray quotes inside it.
std::string FileHeader(const std::string& filename, const std::string& field = "f") {
    return kDelim + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" +
           filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}

// Leaves the value open-ended, for a body that stops without a line end or a closing delimiter.
std::string FieldHeader(const std::string& name) {
    return kDelim + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
}

// Writes the body to a dump file in env.dir and parses it from there. Failures armed beforehand
// are not used up by this setup: the buffered-copy test skips a single write, and that one is the
// counter's.
IntakeResult Parse(IntakeEnv& env, const std::string& body, const PartRecording& keep = {}) {
    std::string path = env.dir / "dump";
    test::WriteFile(path, body);
    platform::Fd dump = platform::OpenForReading(path).fd;
    return ParseForm(env.req, dump, keep);
}

// Records the parts but asks for no checksums, so sha256 stays empty in the tests that use it.
constexpr PartRecording kParts{.parts = true};

struct Case {
    const char* name;
    std::string body;
    std::string config;  // INI text
    IntakeResult result;
    // The expected query string, with names and values percent-encoded. It is checked for failed
    // parses too, since fields read before the failure remain.
    std::string fields;
    // The name from the last file part reached, even when that part was refused or never stored.
    std::string remote;
    std::string local;  // file name inside the target directory, or ""
    // Decimal text, empty when no length was taken. A refused second file leaves the first one's
    // size standing.
    std::string size;
    // The whole content of the target directory, name to bytes, so a leftover from a failed part
    // shows up as a mismatch.
    std::map<std::string, std::string> files;
};

// Each call builds the rows afresh, and every row owns its strings, so the tests can walk the
// returned vector directly.
std::vector<Case> Cases() {
    const std::string prefixOn = "[Quaxel]\nPrefixFiles=yes\n";
    const std::string mib(1 << 20, 'v');
    // Longer than one 16383-byte read, so each line arrives in pieces. Two of them with a CR LF
    // between make the 40002 bytes the row expects.
    const std::string longLine(20000, 'L');
    // Fills one read exactly, which puts whatever follows it at the start of the next piece, as if
    // it began a line.
    const std::string piece(kLineMax, 'P');
    // Each line misses a delimiter by one detail: a wrong last character, a byte, a dash or a lone
    // CR in front, the dashes missing, or the text cut short. All of it has to be stored as data.
    const std::string nearMisses = "a\r\n--" + kB.substr(0, kB.size() - 1) + "X\r\n" + "x" + kDelim +
                                   "\r\n-" + kDelim + "\r\n" + kB + "\r\n\r\n--\r\n" +
                                   kDelim.substr(0, 10) + "\r\n" + "\r" + kDelim + "\r\nz";
    // Any of these 5000 pairs could be the CR LF that belongs to a delimiter. Only the pair right
    // before the real one may be dropped, so all 10000 bytes are kept.
    const std::string crlfOnly = [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) s += "\r\n";
        return s;
    }();
    // One dash and 597 letters make 598 bytes; the two dashes of the delimiter bring the line to
    // 600.
    const std::string bigBoundary = "-" + std::string(597, 'q');  // first line of 600 bytes
    // The first line of a body sets the delimiter, whatever it says. After "preamble" the real
    // closing delimiter is ordinary text, so it ends up inside the value of a, and a file in such
    // a body finds no delimiter at all. The 1 MiB value is cut by the fields' width: 16383 less
    // the 4 bytes of "big=" leaves 16379. In the piece-start row the file loses the two bytes
    // before the delimiter, 16383 - 2 = 16381.
    return {
        {"plain field", Multipart(kB).Field("comment", "hello world").Body(), "", IntakeResult::Stored,
         "comment=hello%20world", "", "", "", {}},
        {"two fields", Multipart(kB).Field("a", "1").Field("b", "2").Body(), "", IntakeResult::Stored, "a=1&b=2", "",
         "", "", {}},
        {"empty value", Multipart(kB).Field("a", "").Field("b", "2").Body(), "", IntakeResult::Stored, "a=&b=2", "",
         "", "", {}},
        {"multi-line value", Multipart(kB).Field("t", "x y\r\nz").Body(), "", IntakeResult::Stored, "t=x%20y%0D%0Az", "", "",
         "", {}},
        {"every byte a query would read is encoded", Multipart(kB).Field("q", "a&b=c%d+\"e\"\xe9#f").Body(), "", IntakeResult::Stored,
         "q=a%26b%3Dc%25d%2B%22e%22%E9%23f", "", "", "", {}},
        {"names encoded too", Multipart(kB).Field("a&s=200#", "1").Body(), "", IntakeResult::Stored,
         "a%26s%3D200%23=1", "", "", "", {}},
        {"line ends kept as they were", Multipart(kB).Field("t", "a\r\n\r\nb\nc\r\n").Body(), "", IntakeResult::Stored,
         "t=a%0D%0A%0D%0Ab%0Ac%0D%0A", "", "", "", {}},
        {"name cut at its blank", Multipart(kB).Field("user name", "x").Body(), "", IntakeResult::Stored, "user=x", "",
         "", "", {}},
        {"windows path", Multipart(kB).File("f", "C:\\My Documents\\report.txt", "abc").Body(), "", IntakeResult::Stored,
         "", "report.txt", "report.txt", "3", {{"report.txt", "abc"}}},
        {"unix path", Multipart(kB).File("f", "/home/x/a.txt", "12345").Body(), "", IntakeResult::Stored, "", "a.txt",
         "a.txt", "5", {{"a.txt", "12345"}}},
        {"empty file part", Multipart(kB).File("f", "e.txt", "").Body(), "", IntakeResult::Stored, "", "e.txt", "e.txt",
         "0", {{"e.txt", ""}}},
        // A browser's empty file input: filename="" and an empty part. It is
        // a plain field, and the fields after it are read.
        {"no file chosen", Multipart(kB).Field("a", "1").File("f", "", "").Field("b", "2").Body(), "",
         IntakeResult::Stored, "a=1&f=&b=2", "", "", "", {}},
        {"no file chosen, only input", Multipart(kB).File("f", "", "").Body(), "", IntakeResult::Stored, "f=", "", "",
         "", {}},
        {"no file chosen beside a file",
         Multipart(kB).File("f", "", "").File("g", "a.txt", "A").Field("c", "x").Body(), "", IntakeResult::Stored,
         "f=&c=x", "a.txt", "a.txt", "1", {{"a.txt", "A"}}},
        {"unquoted empty name", kDelim + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\r\n\r\n\r\n" +
         Multipart(kB).Field("b", "2").Body(), "", IntakeResult::Stored, "f=&b=2", "", "", "", {}},
        // A name that only begins with quotes still names a file.
        {"name after the quotes", FileHeader("\"\"x.txt") + "X\r\n" + kDelim + "--\r\n", "", IntakeResult::Stored,
         "", "x.txt", "x.txt", "1", {{"x.txt", "X"}}},
        // Bodies without a single part are no form.
        {"urlencoded form", "a=b&c=d", "", IntakeResult::NotAForm, "", "", "", "", {}},
        {"a file sent as it is", "line one\r\nline two\r\nname=not a part\r\n", "", IntakeResult::Stored,
         "not=", "", "", "", {}},
        {"binary file sent as it is", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "", IntakeResult::NotAForm, "",
         "", "", "", {}},
        {"only the closing delimiter", kDelim + "--\r\n", "", IntakeResult::NotAForm, "", "", "", "", {}},
        {"a part without a name", kDelim + "\r\nContent-Disposition: form-data\r\n\r\nx\r\n" + kDelim + "--\r\n", "",
         IntakeResult::NotAForm, "", "", "", "", {}},
        {"two file parts, numbered",
         Multipart(kB).File("f", "a.txt", "first").Field("c", "x").File("g", "b.txt", "2nd").Body(),
         prefixOn, IntakeResult::Stored, "c=x", "b.txt", "upl2-b.txt", "3",
         {{"upl1-a.txt", "first"}, {"upl2-b.txt", "2nd"}}},
        {"refused second file keeps the first",
         Multipart(kB).File("f", "a.txt", "A").File("g", "b.exe", "B").Body(),
         "[Security]\nRejectExt=.EXE\n", IntakeResult::ExtensionRefused, "", "b.exe", "b.exe", "1", {{"a.txt", "A"}}},
        {"empty first line", "\r\n" + Multipart(kB).Field("a", "1").File("f", "a.txt", "data").Body(),
         "", IntakeResult::PositionError, "a=", "a.txt", "a.txt", "", {}},
        // A part that fails leaves no file, not even for a moment.
        {"truncated in file data", FileHeader("t.bin") + "partial da", "", IntakeResult::NoDelimiter, "", "t.bin", "t.bin",
         "", {}},
        {"truncated in part header", Multipart(kB).Field("a", "1").Body().substr(0, 20), "", IntakeResult::NotAForm, "",
         "", "", "", {}},
        {"empty dump", "", "", IntakeResult::EmptyDump, "", "", "", "", {}},
        {"near-miss boundaries are data", Multipart(kB).File("f", "n.bin", nearMisses).Body(), "", IntakeResult::Stored,
         "", "n.bin", "n.bin", std::to_string(nearMisses.size()), {{"n.bin", nearMisses}}},
        {"file of nothing but CR LF", Multipart(kB).File("f", "crlf", crlfOnly).Body(), "", IntakeResult::Stored, "",
         "crlf", "crlf", "10000", {{"crlf", crlfOnly}}},
        {"junk before the first delimiter",
         "preamble\r\n" + Multipart(kB).Field("a", "1").Body(), "", IntakeResult::Stored, "a=1%0D%0A" + kDelim + "--", "", "",
         "", {}},
        {"junk first line leaves a file without delimiter",
         "preamble\r\n" + Multipart(kB).File("f", "j.txt", "J").Body(), "", IntakeResult::NoDelimiter, "", "j.txt", "j.txt",
         "", {}},
        {"first line of 600 bytes",
         Multipart(bigBoundary).Field("a", "1").File("f", "w.txt", "wide").Body(), "", IntakeResult::Stored, "a=1",
         "w.txt", "w.txt", "4", {{"w.txt", "wide"}}},
        {"field value of 1 MiB without line end", FieldHeader("big") + mib, "", IntakeResult::Stored,
         "big=" + std::string(16383 - 4, 'v'), "", "", "", {}},
        {"line longer than 16383 bytes",
         Multipart(kB).File("f", "l.txt", longLine + "\r\n" + longLine).Body(), "", IntakeResult::Stored, "", "l.txt",
         "l.txt", "40002", {{"l.txt", longLine + "\r\n" + longLine}}},
        // A piece of a long line that begins with the boundary is a delimiter
        // line; the two bytes in front of it are taken for its CR LF.
        {"boundary at a 16383-byte piece start",
         Multipart(kB).File("f", "p.txt", piece + kDelim + "tail").Body(), "", IntakeResult::Stored, "", "p.txt",
         "p.txt", "16381", {{"p.txt", piece.substr(0, kLineMax - 2)}}},
        // The move back counts the delimiter line's NUL byte like any other.
        {"NUL inside the delimiter line",
         FileHeader("z.bin") + "abc\r\n" + kDelim + std::string("\0xyz\r\n", 6), "", IntakeResult::Stored, "", "z.bin",
         "z.bin", "3", {{"z.bin", "abc"}}},
        {"NUL bytes inside file data",
         Multipart(kB).File("f", "b.bin", std::string("\0\r\n\0--\0", 7)).Body(), "", IntakeResult::Stored, "", "b.bin",
         "b.bin", "7", {{"b.bin", std::string("\0\r\n\0--\0", 7)}}},
    };
}

TEST(ParseForm, TableOfBodies) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A fresh environment for each row: the upload counter starts over, so the numbered row
        // can expect upl1- and upl2-, and no earlier file can take a name.
        IntakeEnv env(c.config);
        EXPECT_EQ(Parse(env, c.body), c.result);
        EXPECT_EQ(env.req.info.FormFields, c.fields);
        EXPECT_EQ(env.req.info.RemoteFilename, c.remote);
        // LocalFilename holds the full path. An empty expectation must stay empty instead of
        // turning into the bare target directory.
        EXPECT_EQ(env.req.info.LocalFilename, c.local.empty() ? "" : env.target + "/" + c.local);
        EXPECT_EQ(env.req.info.LocalFilesize, c.size);
        EXPECT_EQ(env.StoredFiles(), c.files);
        // The table's bodies give the same through the reference parse.
        EXPECT_EQ(test::CompareParsers(c.body, c.config), "");
    }
}

// A body that came whole with the control block is parsed where it lies,
// with the same results and the same stored files as from the dump file.
TEST(ParseForm, TableOfBodiesFromMemory) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        IntakeEnv env(c.config);
        // The row outlives env, so the bytes remain valid throughout the parse even if the request
        // only refers to them.
        env.req.bodyInMemory = c.body;
        // No file is opened, so a parse that turned to the dump would have nothing to read. The
        // empty row expects EmptyDump here as well.
        platform::Fd noDump;
        EXPECT_EQ(ParseForm(env.req, noDump), c.result);
        EXPECT_EQ(env.req.info.FormFields, c.fields);
        EXPECT_EQ(env.req.info.RemoteFilename, c.remote);
        EXPECT_EQ(env.req.info.LocalFilename, c.local.empty() ? "" : env.target + "/" + c.local);
        EXPECT_EQ(env.req.info.LocalFilesize, c.size);
        EXPECT_EQ(env.StoredFiles(), c.files);
    }
}

// A taken name answers FileExists however else the part would have failed,
// whether it is looked for before the file is made (tracing on) or told by
// the naming step (tracing off); the file under the name is never touched.
TEST(ParseForm, ATakenNameAnswersFileExistsWhateverElseFails) {
    // Hides the table's Case inside this test; only the body and the failure vary, since every row
    // has the same outcome.
    struct Case {
        const char* name;
        std::string body;
        platform::Call failing = platform::Call::Count;  // none
        int error = 0;
    };
    // The third row puts the delimiter directly after the part header, with no CR LF of its own in
    // front. Without the taken name these bodies would end in different ways; with it, all five
    // must give one answer.
    const Case cases[] = {
        {"stored otherwise", Multipart(kB).File("f", "a.txt", "new").Body()},
        {"no delimiter after the data", FileHeader("a.txt") + "cut short"},
        {"delimiter before the data's end", FileHeader("a.txt") + kDelim + "--\r\n"},
        {"the copy fails", Multipart(kB).File("f", "a.txt", "new").Body(), platform::Call::CopyRange, ENOSPC},
        {"the file cannot be made", Multipart(kB).File("f", "a.txt", "new").Body(), platform::Call::Unnamed,
         EACCES},
    };
    for (const bool trace : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (trace ? ", traced" : ", not traced"));
            IntakeEnv env("", trace);
            test::WriteFile(env.target + "/a.txt", "old");
            // Fails up to 100 calls from the first one on, so a second attempt within the same
            // parse fails too.
            if (c.failing != platform::Call::Count) platform::seam::FailCall(c.failing, c.error, 0, 100);
            EXPECT_EQ(Parse(env, c.body), IntakeResult::FileExists);
            // Cleared inside the loop, because a failure left armed would carry over into the next
            // row's setup and parse.
            platform::seam::ClearFailures();
            // Comparing the whole map shows two things at once: the old bytes are intact, and no
            // second file was left beside them.
            EXPECT_EQ(env.StoredFiles(), (std::map<std::string, std::string>{{"a.txt", "old"}}));
        }
    }
}

// Recording every part and hashing the files changes nothing of the parse,
// and each recorded checksum is that of the file as stored.
TEST(ParseForm, RecordedPartsAndChecksumsAgreeWithTheTable) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        IntakeEnv env(c.config);
        EXPECT_EQ(Parse(env, c.body, {.parts = true, .checksums = true}), c.result);
        EXPECT_EQ(env.req.info.FormFields, c.fields);
        EXPECT_EQ(env.req.info.LocalFilesize, c.size);
        EXPECT_EQ(env.StoredFiles(), c.files);
        // Stays empty when no part was stored, which is then what FileSha256 must be.
        std::string lastChecksum;
        for (const UploadedFile& file : env.req.parts.files) {
            // A part without a size was refused or failed, so there is no stored file to compare
            // with.
            if (!file.size) continue;
            const std::string stored = test::ReadFile(file.storedPath);
            EXPECT_EQ(*file.size, stored.size()) << file.storedPath;
            EXPECT_EQ(file.sha256, Sha256::HexOf(stored)) << file.storedPath;
            lastChecksum = file.sha256;
        }
        // The request carries the checksum of the last file stored, not of the last part seen:
        // when b.exe is refused after a.txt, it is still that of a.txt.
        EXPECT_EQ(env.req.info.FileSha256, lastChecksum);
    }
}

TEST(ParseForm, RecordsEveryPartAsSent) {
    IntakeEnv env;
    // Bare line feeds, 100000 of them: each is a line end to a line reader, yet none belongs to a
    // delimiter, so the size must come out exact.
    const std::string data(100000, '\n');
    const std::string body = Multipart(kB)
                                 .Field("text", "two\r\nlines ")
                                 .File("doc", "C:\\tmp\\a b.txt", data)
                                 .Field("empty", "")
                                 .File("other", "b.txt", "")
                                 .Body();
    // Stops here on failure, since the checks below index into the recorded parts.
    ASSERT_EQ(Parse(env, body, kParts), IntakeResult::Stored);
    const auto& parts = env.req.parts;
    ASSERT_EQ(parts.fields.size(), 2u);
    EXPECT_EQ(parts.fields[0].name, "text");
    // Recorded values are the raw bytes, with the CR LF and the trailing blank kept; FormFields
    // would hold them percent-encoded.
    EXPECT_EQ(parts.fields[0].value, "two\r\nlines ");
    EXPECT_EQ(parts.fields[1].name, "empty");
    EXPECT_EQ(parts.fields[1].value, "");
    ASSERT_EQ(parts.files.size(), 2u);
    EXPECT_EQ(parts.files[0].field, "doc");
    // The client's folder is dropped but the blank in the file name stays, here and in the stored
    // path.
    EXPECT_EQ(parts.files[0].clientName, "a b.txt");
    EXPECT_EQ(parts.files[0].storedPath, env.target + "/a b.txt");
    EXPECT_EQ(parts.files[0].size, data.size());
    EXPECT_EQ(parts.files[0].sha256, "");  // not asked for
    EXPECT_EQ(parts.files[1].field, "other");
    // An empty file has a size of 0, which differs from the missing size of a refused part further
    // down.
    EXPECT_EQ(parts.files[1].size, 0u);
    EXPECT_EQ(env.req.info.FileSha256, "");

    // A refused part is recorded without a stored file.
    IntakeEnv refusing("[Security]\nRejectExt=.EXE\n");
    // The first part is stored before the second is refused, so both are recorded and the order of
    // the parts is kept.
    EXPECT_EQ(Parse(refusing, Multipart(kB).File("f", "a.txt", "a").File("g", "x.exe", "MZ").Body(),
                    kParts),
              IntakeResult::ExtensionRefused);
    ASSERT_EQ(refusing.req.parts.files.size(), 2u);
    EXPECT_EQ(refusing.req.parts.files[0].storedPath, refusing.target + "/a.txt");
    EXPECT_EQ(refusing.req.parts.files[1].clientName, "x.exe");
    EXPECT_EQ(refusing.req.parts.files[1].storedPath, "");
    // No size at all is how a reader tells a part that was not stored; the empty storedPath goes
    // with it.
    EXPECT_FALSE(refusing.req.parts.files[1].size);
}

// Recorded names and values share the fields' width: a huge field costs no
// more memory, and once the width is spent no further field is recorded.
TEST(ParseForm, RecordedFieldsStopAtTheirWidth) {
    IntakeEnv env;
    ASSERT_EQ(
        Parse(env, Multipart(kB).Field("big", std::string(100000, 'x')).Field("next", "y").Body(),
              kParts),
        IntakeResult::Stored);
    const auto& fields = env.req.parts.fields;
    ASSERT_EQ(fields.size(), 1u);
    // The name "big" takes 3 of the 16383 bytes. FormFields loses 4 for the same field, because it
    // spends one more on the equals sign.
    EXPECT_EQ(fields[0].value, std::string(16383 - 3, 'x'));
}

// Long names count too: many fields with huge names stay within the width.
TEST(ParseForm, RecordedFieldNamesCountAgainstTheWidth) {
    Multipart form(kB);
    // The first ten fields take 1002 bytes each (1000 letters, one digit, the value) and the later
    // ones 1003.
    for (int i = 0; i < 50; ++i) form.Field(std::string(1000, char('a' + i % 26)) + std::to_string(i), "v");
    IntakeEnv env;
    ASSERT_EQ(Parse(env, form.Body(), kParts), IntakeResult::Stored);
    std::size_t bytes = 0;
    for (const FormField& field : env.req.parts.fields) bytes += field.name.size() + field.value.size();
    EXPECT_LE(bytes, 16383u);
    // Sixteen whole fields need 10 * 1002 + 6 * 1003 = 16038 bytes, which fits; a seventeenth
    // would reach 17041. The lower bound rules out a parser that meets the width by recording too
    // little.
    EXPECT_GE(env.req.parts.fields.size(), 16u);
}

// MaxFiles and MaxFields: the part beyond the limit ends the parse before it
// is stored or collected; what came before stays. 0 means no limit.
TEST(ParseForm, PartsBeyondTheirLimitEndTheParse) {
    // The stored column counts the files left behind: with MaxFiles=3 and four files sent, three
    // remain although the parse ends in TooManyFiles.
    const struct {
        const char* limits;
        int files, fields;
        IntakeResult result;
        std::size_t stored;
    } cases[] = {
        {"MaxFiles=3\n", 3, 0, IntakeResult::Stored, 3},
        {"MaxFiles=3\n", 4, 0, IntakeResult::TooManyFiles, 3},
        {"MaxFiles=0\n", 30, 0, IntakeResult::Stored, 30},
        {"MaxFields=5\n", 1, 5, IntakeResult::Stored, 1},
        {"MaxFields=5\n", 1, 6, IntakeResult::TooManyFields, 1},
        {"", 1001, 0, IntakeResult::TooManyFiles, 1000},  // the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.limits) + std::to_string(c.files) + "/" + std::to_string(c.fields));
        IntakeEnv env(std::string("[Security]\n") + c.limits);
        Multipart form(kB);
        // Files go in ahead of the fields, so in the MaxFields rows the one file is already stored
        // when the sixth field ends the parse.
        for (int i = 0; i < c.files; ++i) form.File("f", "file" + std::to_string(i) + ".txt", "x");
        for (int i = 0; i < c.fields; ++i) form.Field("n" + std::to_string(i), "v");
        // Nothing is being recorded here, so the limits hold for a plain parse as well.
        EXPECT_EQ(Parse(env, form.Body()), c.result);
        EXPECT_EQ(env.StoredFiles().size(), c.stored);
    }
}

TEST(ParseForm, ExistingFileIsLeftAlone) {
    IntakeEnv env;
    test::WriteFile(env.target + "/photo.jpg", "old");
    EXPECT_EQ(Parse(env, Multipart(kB).File("f", "photo.jpg", "new").Body()), IntakeResult::FileExists);
    // The new bytes must appear neither under the taken name nor under another one.
    EXPECT_EQ(env.StoredFiles(), (std::map<std::string, std::string>{{"photo.jpg", "old"}}));
}

TEST(ParseForm, FormFieldsStopAtTheirWidth) {
    Multipart form(kB);
    for (int i = 0; i < 40; ++i) form.Field("f" + std::to_string(i), std::string(1000, 'x'));
    IntakeEnv env;
    EXPECT_EQ(Parse(env, form.Body()), IntakeResult::Stored);
    // Reaching the width is no error: the text is cut and the parse still succeeds. Ten fields of
    // 1004 bytes with their "&" and six of 1005 make 16070, so the cut falls inside f16.
    EXPECT_EQ(env.req.info.FormFields.size(), 16383u);
    EXPECT_EQ(env.req.info.FormFields.substr(0, 8), "f0=xxxxx");
}

TEST(ParseForm, TracesItsSteps) {
    IntakeEnv env("", /*trace=*/true);
    // A one-letter boundary keeps the expected boundary message readable.
    Parse(env, Multipart("B").Field("a", "1").File("f", "x.txt", "X").Body());
    std::vector<std::string> m = env.TraceMessages();
    // The counter steps for the file even though this configuration asks for no prefix. Messages
    // after that step are left open, apart from the last two.
    const std::vector<std::string> expected = {
        "Searching for field boundary...",
        "Mime boundary is: \\x0D\\x0A--B",  // the CR LF in front of the boundary, shown
        "Extracting Content-Disposition line...",
        "Extracting remote file name...",
        "Special form field reached.",
        "Field name: a",
        "Extracting Content-Disposition line...",
        "Extracting remote file name...",
        "Remote file is: x.txt",
        "Internal counter incrementation...",
        "Internal counter now set to: 1",
    };
    // Guards the range copied below, which would run past the end if fewer messages had been
    // traced.
    ASSERT_GE(m.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(m.begin(), m.begin() + long(expected.size())), expected);
    // The last line read is the closing delimiter; then the dump ends.
    EXPECT_EQ(m[m.size() - 2], "Extracting remote file name...");
    EXPECT_EQ(m.back(), "Extracting Content-Disposition line...");
}

// Failures of the file calls, made real through the system-call seam.
class ParseFormFailure : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so an armed failure cannot leak into the next test.
    void TearDown() override { platform::seam::ClearFailures(); }
    // Two files, so a test can let the first through and fail the second. "first" is 5 bytes long,
    // the size expected wherever only a.txt was measured.
    const std::string body = Multipart(kB).File("f", "a.txt", "first").File("g", "b.txt", "second").Body();
};

TEST_F(ParseFormFailure, KernelCopyFailsWithFullDisk) {
    IntakeEnv env;
    // Skipping one call lets a.txt be copied and fails the copy of b.txt. A full disk ends the
    // parse; it does not lead to the buffered copy as EXDEV does.
    platform::seam::FailCall(platform::Call::CopyRange, ENOSPC, /*skip=*/1);
    EXPECT_EQ(Parse(env, body), IntakeResult::ShortWrite);
    // Already the second name, since the part header is read before its data is copied.
    EXPECT_EQ(env.req.info.RemoteFilename, "b.txt");
    EXPECT_EQ(env.req.info.LocalFilesize, "5");  // from the first file, which stays
    EXPECT_EQ(env.StoredFiles(), (std::map<std::string, std::string>{{"a.txt", "first"}}));
}

TEST_F(ParseFormFailure, BufferedCopyFailsWithFullDisk) {
    IntakeEnv env;
    platform::seam::FailCall(platform::Call::CopyRange, EXDEV, 0, 100);  // no kernel copy
    // The counter's write comes first and is let through.
    platform::seam::FailCall(platform::Call::Write, ENOSPC, /*skip=*/1, /*count=*/100);
    EXPECT_EQ(Parse(env, body), IntakeResult::ShortWrite);
    // Every write after the counter's fails, so the first file is lost as well and nothing may
    // stay behind.
    EXPECT_EQ(env.StoredFiles(), (std::map<std::string, std::string>{}));
}

TEST_F(ParseFormFailure, BufferedCopyStoresTheSameBytes) {
    IntakeEnv env;
    // EXDEV makes the parser read and write the bytes itself. The result must match that of the
    // kernel copy.
    platform::seam::FailCall(platform::Call::CopyRange, EXDEV, 0, 100);
    EXPECT_EQ(Parse(env, body), IntakeResult::Stored);
    EXPECT_EQ(env.StoredFiles(),
              (std::map<std::string, std::string>{{"a.txt", "first"}, {"b.txt", "second"}}));
}

TEST_F(ParseFormFailure, StoredLengthCannotBeRead) {
    IntakeEnv env;
    // With the kernel copy working, the first seek is the one that reads the stored length.
    platform::seam::FailCall(platform::Call::Seek, ESPIPE);
    EXPECT_EQ(Parse(env, body), IntakeResult::PositionError);
    EXPECT_EQ(env.req.info.LocalFilesize, "");
    // The data had been copied by then, but a file whose length is unknown must not appear in the
    // target.
    EXPECT_EQ(env.StoredFiles(), (std::map<std::string, std::string>{}));
}

TEST_F(ParseFormFailure, DumpCannotBeRepositionedAfterBufferedCopy) {
    IntakeEnv env;
    platform::seam::FailCall(platform::Call::CopyRange, EXDEV, 0, 100);
    // The buffered copy moves the dump's position (seek 1); the stored length
    // is read (seek 2); putting the dump back fails.
    platform::seam::FailCall(platform::Call::Seek, EIO, /*skip=*/2);
    EXPECT_EQ(Parse(env, body), IntakeResult::PositionError);
    // The size was taken by the second seek, before the failure, so a.txt is complete and stays.
    // The parse cannot go on to b.txt without its place in the dump.
    EXPECT_EQ(env.req.info.LocalFilesize, "5");
    EXPECT_EQ(env.StoredFiles(), (std::map<std::string, std::string>{{"a.txt", "first"}}));
}

}  // namespace
}  // namespace qxl
