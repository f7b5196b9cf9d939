// SPDX-License-Identifier: Apache-2.0
// Uploads through the extension's entry point: spooling, parsing, placement,
// the outcome's log lines and redirect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>

#include "common/deferred_tasks.h"
#include "common/text.h"
#include "intake/stale_spool.h"
#include "pages/status_page.h"
#include "platform/spool_mark.h"
#include "platform/syscall.h"
#include "support/extension_fixture.h"
#include "support/multipart.h"
#include "support/test_files.h"
#include "tests/support/platform_faults.h"

namespace qxl::test {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class Upload : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        Configure(kNoProgress);
    }
    static constexpr const char* kNoProgress = "[UploadStatus]\nUploadStatus=0\n";

    // An upload whose dump file's write failed with ENOSPC: the error page,
    // the 970 line and the system's error after it, and nothing stored.
    void ExpectDumpWriteFailed(const Reply& r) {
        EXPECT_EQ(r.redirect.value_or("(none)"), "http://localhost/quaxel/error.html?s=970");
        const auto lines = AccessLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_THAT(lines[0], HasSubstr(" - Unknown - 970 - Write disk error"));
        EXPECT_THAT(lines[1], HasSubstr(" - Unknown - 28 - GetLastError returned value."));
        EXPECT_THAT(Files(target), IsEmpty());
    }
};

struct Feeding {
    const char* name;
    std::optional<uint32_t> available;
    std::size_t piece;
};

TEST_F(Upload, StoresTheSameBytesHoweverTheBodyArrives) {
    const std::string data = RandomBytes(70000, 1) + "\r\n--" + "\r\n------QuaxelBoundary" + "\r\n";
    const std::string body = Multipart().Field("comment", "hello world").File("f", "C:\\docs\\a b.bin", data).Body();
    const std::size_t split = body.find("----QuaxelBoundary", 100) + 5;  // inside a delimiter
    const Feeding feedings[] = {
        {"whole with the block", std::nullopt, 0},
        {"1-byte reads", 0, 1},
        {"4-byte reads", 0, 4},
        {"a boundary split across reads", uint32_t(split), 0},
        {"48 KiB ahead then 1000-byte reads", 48 * 1024, 1000},
    };
    // Read on the call's thread, and through a server's asynchronous reads:
    // then the call is pending until its last completion ends the session.
    for (bool async : {false, true})
        for (const Feeding& f : feedings) {
            SCOPED_TRACE(std::string(f.name) + (async ? ", asynchronous reads" : ""));
            for (const auto& name : Files(target)) fs::remove(target + "/" + name);
            server.body = body;
            server.available = f.available;
            server.pieceSize = f.piece;
            server.offersAsyncReads = async;
            Reply r = server.Run();
            ASSERT_TRUE(r.redirect);
            EXPECT_THAT(Files(target), ElementsAre("a b.bin"));
            EXPECT_EQ(ReadFile(target + "/a b.bin"), data);
            for (DWORD asked : r.readSizesAsked) EXPECT_LE(asked, 64u * 1024u);
            const bool reads = async && f.available.has_value();
            EXPECT_EQ(r.pending, reads);
            EXPECT_EQ(r.sessionEnded, reads);
            EXPECT_EQ(r.asyncReads > 0, reads);
            EXPECT_EQ(r.returnValue, reads ? DWORD(HSE_STATUS_PENDING) : DWORD(HSE_STATUS_SUCCESS));
        }
    EXPECT_EQ(server.Run().redirect.value_or(""), "http://localhost/quaxel/error.html");  // 940: exists
}

TEST_F(Upload, SuccessLogsAndRedirectsWithSubstitutedQueryAndFields) {
    Configure(std::string(kNoProgress) + "[Redirection]\nOk=http://site/ok.html\n");
    server.query = "s=!QXL_UPLOAD_STATUS&f=!qxl_local_filename&n=!QXL_REMOTE_FILENAME&z=!QXL_LOCAL_FILESIZE"
                   "&id=!QXL_UPLOAD_ID&sw=!SERVER_SOFTWARE&no=!NO_SUCH_VARIABLE&&=x&plain=1";
    server.body = Multipart().Field("comment", "hello world").File("f", "/home/x/my file.txt", "12345").Body();
    Reply r = server.Run();
    ASSERT_TRUE(r.redirect);
    const auto lines = AccessLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string id = lines[0].substr(0, lines[0].find(' '));
    EXPECT_EQ(id.size(), 10u);
    EXPECT_EQ(lines[0], id + " - 127.0.0.1 - " + target + "/my file.txt - 200 - Successful upload");
    EXPECT_EQ(*r.redirect, "http://site/ok.html?s=200&f=" + target + "/my%20file.txt&n=my%20file.txt&z=5&id=" +
                               id + "&sw=TestServer/1.0&no=%5BUnavailable%5D&plain=1&comment=hello%20world");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.returnValue, DWORD(HSE_STATUS_SUCCESS));
}

TEST_F(Upload, ServerVariablesOnlyNeverTheEnvironment) {
    ::setenv("QUAXEL_SECRET_FOR_TEST", "hunter2", 1);
    server.query = "v=!QUAXEL_SECRET_FOR_TEST";
    server.body = Multipart().Field("a", "1").Body();
    Reply r = server.Run();
    EXPECT_EQ(*r.redirect, "http://localhost/quaxel/ok.html?v=%5BUnavailable%5D&a=1");
}

TEST_F(Upload, JavascriptUrlGetsVariablesReplacedInsideAndNothingAppended) {
    Configure(std::string(kNoProgress) +
              "[Redirection]\nOk=JAVASCRIPT:done('!QXL_UPLOAD_STATUS','!QXL_LOCAL_FILENAME','!qxl_upload_id','!QXL_UPLOAD_STATUS')\n");
    server.query = "x=1";
    server.body = Multipart().Field("a", "b").File("f", "a b.txt", "x").Body();
    Reply r = server.Run();
    EXPECT_EQ(*r.redirect, "JAVASCRIPT:done('200','" + target + "/a%20b.txt','!qxl_upload_id','!QXL_UPLOAD_STATUS')");
}

// Names and fields are the client's: whatever they hold, they stay inside
// their own parameter, so a refused upload can never read as a success.
TEST_F(Upload, ClientTextsCannotAddParametersToTheRedirect) {
    Configure(std::string(kNoProgress) +
              "[Security]\nRejectExt=.TXT\n[Redirection]\nViolation=http://site/v.html\n");
    server.query = "s=!QXL_UPLOAD_STATUS&n=!QXL_REMOTE_FILENAME&f=!QXL_LOCAL_FILENAME";
    server.body = Multipart().Field("x", "x&s=200").Field("t", "a\r\nb").File("f", "a&s=200#.txt", "1").Body();
    Reply r = server.Run();
    ASSERT_TRUE(r.redirect);
    EXPECT_EQ(*r.redirect, "http://site/v.html?s=975&n=a%26s%3D200%23.txt&f=" + target +
                               "/a%26s%3D200%23.txt&x=x%26s%3D200&t=a%0D%0Ab");
}

TEST_F(Upload, JavascriptUrlValuesStayInsideTheirScriptString) {
    Configure(std::string(kNoProgress) +
              "[Redirection]\nOk=javascript:done('!QXL_REMOTE_FILENAME',\"!QXL_LOCAL_FILENAME\")\n");
    server.body = Multipart().File("f", "x');alert(document.cookie);('%27.txt", "1").Body();
    Reply r = server.Run();
    ASSERT_TRUE(r.redirect);
    const std::string escaped = "x\\');alert(document.cookie);(\\'%2527.txt";
    EXPECT_EQ(*r.redirect, "javascript:done('" + escaped + "',\"" + target + "/" + escaped + "\")");
}

// A name with control bytes is not stored, and the log line that names it
// shows them as \xNN: nothing a client sends can drive the terminal of
// whoever reads the log.
TEST_F(Upload, ControlBytesInNamesAreRefusedAndShownEscapedInTheLog) {
    server.body = Multipart().File("f", "a\x1B[2J\x07.txt", "1").Body();
    server.variables["REMOTE_HOST"] = "10.0.0.1\x1B]0;owned\x07";
    server.Run();
    EXPECT_THAT(Files(target), IsEmpty());
    // The row that logs the name: the extension refused.
    Configure(std::string(kNoProgress) + "[Security]\nRejectExt=.TXT\n");
    server.Run();
    const std::string log = ReadFile(work / "access.log");
    EXPECT_THAT(log, HasSubstr(" - 10.0.0.1\\x1B]0;owned\\x07 - Unknown - 960 - Unable to create local file\n"));
    EXPECT_THAT(log, HasSubstr(" - 10.0.0.1\\x1B]0;owned\\x07 - " + target +
                               "/a\\x1B[2J\\x07.txt - 975 - File extension rejected\n"));
    for (char c : log) EXPECT_TRUE(c == '\n' || !IsControlByte(c)) << int(c);
}

// The README's form sent with no file chosen, as a browser sends it (an
// empty file part named filename=""): a form of plain fields, stored
// nothing, redirected to Ok with the fields after the file input kept.
TEST_F(Upload, TheReadmeFormWithoutAFileIsAFormOfFields) {
    Configure(std::string(kNoProgress) + "[Redirection]\nOk=http://o/ok\n");
    const std::string b = "----WebKitFormBoundaryq3Zl8ANr2yw0vEqn";
    server.query = "s=!QXL_UPLOAD_STATUS&f=!QXL_REMOTE_FILENAME";
    server.variables["CONTENT_TYPE"] = "multipart/form-data; boundary=" + b;
    server.body = "--" + b +
                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n\r\n--" +
                  b + "\r\nContent-Disposition: form-data; name=\"comment\"\r\n\r\nsee you\r\n--" + b +
                  "--\r\n";
    EXPECT_EQ(server.Run().redirect.value_or(""), "http://o/ok?s=200&f=&file=&comment=see%20you");
    EXPECT_THAT(AccessLines(), ElementsAre(HasSubstr(" - 127.0.0.1 -  - 200 - Successful upload")));
    EXPECT_THAT(Files(target), IsEmpty());

    server.variables["HTTP_ACCEPT"] = "application/json";
    const Reply r = server.Run();
    EXPECT_EQ(r.status, 200u);
    EXPECT_THAT(r.body, HasSubstr(R"("files":[],"fields":[{"name":"file","value":""},)"
                                  R"({"name":"comment","value":"see you"}])"));
}

TEST_F(Upload, NoQueryStringGivesTheBareUrl) {
    server.body = Multipart().Field("comment", "hello").Body();
    EXPECT_EQ(*server.Run().redirect, "http://localhost/quaxel/ok.html");
    EXPECT_THAT(AccessLines(), ElementsAre(HasSubstr(" - 127.0.0.1 -  - 200 - Successful upload")));
}

TEST_F(Upload, TwoFilePartsWithPrefixGetConsecutiveNumbers) {
    Configure(std::string(kNoProgress) + "[Quaxel]\nPrefixFiles=yes\n[Internal]\nCounter=41\n");
    server.query = "n=!QXL_LOCAL_FILENAME";
    server.body = Multipart().File("a", "one.txt", "first").File("b", "two.txt", "second").Body();
    Reply r = server.Run();
    EXPECT_THAT(Files(target), ElementsAre("upl42-one.txt", "upl43-two.txt"));
    EXPECT_EQ(*r.redirect, "http://localhost/quaxel/ok.html?n=" + target + "/upl43-two.txt");
    EXPECT_THAT(ReadFile(config / "upload.ini"), HasSubstr("Counter=43\n"));
}

// The stored name without its folder, for result pages that must not learn
// server paths: empty whenever the last file part left no file.
TEST_F(Upload, StoredNameVariableCarriesTheNameOnlyAndNothingForAFileThatDidNotStay) {
    struct Case {
        const char* name;
        std::string body;
        const char* redirect;
    };
    const Case cases[] = {
        {"stored", Multipart().Field("c", "x").File("f", "C:\\docs\\a b.txt", "1").Body(),
         "http://localhost/quaxel/ok.html?s=200&n=upl1-a%20b.txt&c=x"},
        {"refused type", Multipart().File("f", "setup.exe", "MZ").Body(),
         "http://localhost/quaxel/error.html?s=975&n="},
        {"name taken", Multipart().File("f", "taken.txt", "new").Body(),
         "http://localhost/quaxel/error.html?s=940&n="},
        {"the last of two refused", Multipart().File("f", "b.txt", "2").File("g", "tool.exe", "MZ").Body(),
         "http://localhost/quaxel/error.html?s=975&n="},
        {"no file part", Multipart().Field("c", "only a note").Body(),
         "http://localhost/quaxel/ok.html?s=200&n=&c=only%20a%20note"},
    };
    Configure(std::string(kNoProgress) + "[Quaxel]\nPrefixFiles=yes\n[Security]\nRejectExt=.exe\n");
    WriteFile(target + "/upl3-taken.txt", "old");
    server.query = "s=!QXL_UPLOAD_STATUS&n=!QXL_STORED_NAME";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.body = c.body;
        EXPECT_EQ(server.Run().redirect.value_or("(none)"), c.redirect);
    }
    EXPECT_THAT(Files(target), ElementsAre("upl1-a b.txt", "upl3-taken.txt", "upl4-b.txt"));

    // Inside a "javascript:" address as well, with no query asking for it.
    Configure(std::string(kNoProgress) + "[Redirection]\nOk=javascript:done('!QXL_STORED_NAME')\n");
    server.query = "";
    server.body = Multipart().File("f", "/home/x/c.txt", "3").Body();
    EXPECT_EQ(server.Run().redirect.value_or("(none)"), "javascript:done('c.txt')");
}

struct RowCase {
    const char* name;
    std::string extraIni;
    std::string body;
    const char* code;
    const char* message;
    bool fileField;
    const char* url;
    std::vector<std::string> filesAfter;
};

TEST_F(Upload, EveryResultRowLogsRedirectsAndCleansAsItShould) {
    const std::string boundary = "----QuaxelBoundary7MA4YWxkTrZu0gW";
    const RowCase rows[] = {
        {"exists", "", Multipart().File("f", "old.txt", "new").Body(), "940", "Target file already exist", true,
         "http://v/violation", {"old.txt"}},
        {"cannot create", "", Multipart().File("f", "a\x01.txt", "data").Body(), "960", "Unable to create local file",
         false, "http://v/violation", {"old.txt"}},
        // PUT as it is (curl -T), a urlencoded form (curl -d), a form without a part.
        {"a file sent as it is", "", "\x89PNG\r\n\x1a\nIHDR", "921", "The body is not a form", false, "http://e/error",
         {"old.txt"}},
        {"urlencoded", "", "a=b&c=d", "921", "The body is not a form", false, "http://e/error", {"old.txt"}},
        {"no part", "", "--" + boundary + "--\r\n", "921", "The body is not a form", false, "http://e/error",
         {"old.txt"}},
        {"rejected", "[Security]\nRejectExt=.EXE .COM\n", Multipart().File("f", "a.exe", "MZ").Body(), "975",
         "File extension rejected", true, "http://v/violation", {"old.txt"}},
        {"not accepted", "[Security]\nAcceptExt=.GIF .JPG\n", Multipart().File("f", "a.jpeg", "x").Body(),
         "975", "File extension rejected", true, "http://v/violation", {"old.txt"}},
        {"truncated", "", "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"cut.bin\"\r\n\r\npartial",
         "950", "Data file empty", false, "http://e/error", {"old.txt"}},
        {"empty first line", "", "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n\r\ndata\r\n",
         "980", "File pointer position error", false, "http://v/violation", {"old.txt"}},
    };
    for (const RowCase& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& name : Files(target)) fs::remove(target + "/" + name);
        WriteFile(target + "/old.txt", "keep me");
        fs::remove(work / "access.log");
        Configure(std::string(kNoProgress) + row.extraIni +
                  "[Redirection]\nOk=http://o/ok\nViolation=http://v/violation\nError=http://e/error\n");
        server.body = row.body;
        Reply r = server.Run();
        EXPECT_EQ(r.redirect.value_or("(none)"), row.url);
        const auto lines = AccessLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], HasSubstr(std::string(" - ") + row.code + " - " + row.message));
        EXPECT_EQ(lines[0].find(" - Unknown - ") == std::string::npos, row.fileField) << lines[0];
        EXPECT_EQ(Files(target), row.filesAfter);
        EXPECT_EQ(ReadFile(target + "/old.txt"), "keep me");
    }
}

// A stored file cut short is not an upload: it goes, and the same upload
// sent again is stored instead of being refused as existing.
TEST_F(Upload, ShortWriteRemovesThePartialFileAndARetryStores) {
    // A dump of a fixed name, spooled whole (the body does not come whole
    // with the block); the stored file's copy out of it fails.
    Configure(std::string(kNoProgress) + "[Quaxel]\nTraceFile=none\nTempFilename=spool.tmp\n", false);
    const std::string data = RandomBytes(300000, 2);
    server.body = Multipart().File("f", "big.bin", data).Body();
    server.available = 48 * 1024;
    platform::seam::FailCall(platform::Call::CopyRange, ENOSPC, 0, 1);
    Reply r = server.Run();
    platform::seam::ClearFailures();
    EXPECT_EQ(*r.redirect, "http://localhost/quaxel/error.html");
    EXPECT_THAT(AccessLines(), ElementsAre(HasSubstr(" - Unknown - 970 - Write disk error")));
    EXPECT_THAT(Files(target), IsEmpty());
    r = server.Run();
    EXPECT_EQ(*r.redirect, "http://localhost/quaxel/ok.html");
    EXPECT_THAT(Files(target), ElementsAre("big.bin"));
    EXPECT_TRUE(ReadFile(target + "/big.bin") == data);
}

// A body that comes whole with the block is parsed where it lies, its file's
// bytes written straight to the file and the rest to the unnamed dump: either
// write failing (a full volume) ends the upload as a spooled dump's failed
// write does, and nothing is stored.
TEST_F(Upload, WritesOfABodyInTheBlockFailAsASpooledOnesDo) {
    // With the counter's key there, its write is in place (no new file).
    Configure(std::string(kNoProgress) + "[Internal]\nCounter=10\n", false);
    server.query = "s=!QXL_UPLOAD_STATUS";
    const std::string data = RandomBytes(30000, 5);
    server.body = Multipart().File("f", "small.bin", data).Body();
    for (int skip : {0, 1}) {  // the file's write, the dump's
        SCOPED_TRACE(skip);
        fs::remove(work / "access.log");
        platform::seam::FailCall(platform::Call::Write, ENOSPC, skip, 1);
        Reply r = server.Run();
        platform::seam::ClearFailures();
        ExpectDumpWriteFailed(r);
        if (HasFatalFailure()) return;
    }
    Reply r = server.Run();
    EXPECT_EQ(*r.redirect, "http://localhost/quaxel/ok.html?s=200");
    EXPECT_TRUE(ReadFile(target + "/small.bin") == data);
}

// The unnamed files of this process in dir ("dir/#<inode> (deleted)" in
// /proc/self/fd), with their sizes.
std::vector<uintmax_t> UnnamedFilesOpenIn(const std::string& dir) {
    std::vector<uintmax_t> sizes;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string to = fs::read_symlink(entry.path(), ec).string();
        if (!ec && to.starts_with(dir + "/#") && to.ends_with(" (deleted)"))
            sizes.push_back(fs::file_size(entry.path(), ec));
    }
    return sizes;
}

// Whole bodies go to one unnamed file of the thread for its directory,
// emptied after every upload: it is not made anew each time, and it never
// holds a body once its upload is over.
TEST_F(Upload, WholeBodiesShareOneDumpFileThatIsEmptiedAfterEach) {
    server.query = "s=!QXL_UPLOAD_STATUS";
    for (int i = 0; i < 3; ++i) {
        server.body = Multipart().File("f", "w" + std::to_string(i) + ".bin", RandomBytes(20000, i)).Body();
        EXPECT_EQ(server.Run().redirect.value_or("(none)"), "http://localhost/quaxel/ok.html?s=200");
        EXPECT_THAT(UnnamedFilesOpenIn(target), ElementsAre(0u)) << i;
    }
    EXPECT_EQ(Files(target).size(), 3u);
}

// A write to the dump file that fails or falls short (a volume that is full
// for a moment) ends the upload: nothing is stored, the dump goes, and the
// browser and the log say so.
TEST_F(Upload, DumpWriteFailureEndsTheUploadWith970) {
    Configure(std::string(kNoProgress), false);
    server.query = "s=!QXL_UPLOAD_STATUS";
    server.body = Multipart().File("f", "a.bin", RandomBytes(100000, 3)).Body();
    server.available = 1000;
    server.pieceSize = 4096;
    for (int skip : {0, 1, 5}) {  // the block's write, the first read's, a later one
        SCOPED_TRACE(skip);
        fs::remove(work / "access.log");
        platform::seam::FailCall(platform::Call::Write, ENOSPC, skip, 1);
        Reply r = server.Run();
        platform::seam::ClearFailures();
        ExpectDumpWriteFailed(r);
        if (HasFatalFailure()) return;
    }
}

TEST_F(Upload, EmptyBodyGives920AndLeavesNoDumpFile) {
    server.query = "s=!QXL_UPLOAD_STATUS";
    Reply r = server.Run();
    EXPECT_EQ(*r.redirect, "http://localhost/quaxel/error.html?s=920");
    EXPECT_THAT(AccessLines(), ElementsAre(HasSubstr(" - Unknown - 920 - No data receive in the extension control block")));
    EXPECT_THAT(Files(target), IsEmpty());
    EXPECT_THAT(TraceMessages(), ::testing::Contains(StartsWith("Dump file is: " + target + "/~qxl")));
}

TEST_F(Upload, MissingTargetDirectoryGives900WithTheSystemErrorCode) {
    WriteFile(config / "upload.ini", "[Quaxel]\nLogFile=" + (work / "access.log") + "\nTargetDir=" +
                                         (work / "missing") + "\n" + kNoProgress);
    server.query = "s=!QXL_UPLOAD_STATUS";
    server.body = Multipart().Field("a", "1").Body();
    Reply r = server.Run();
    EXPECT_EQ(*r.redirect, "http://localhost/quaxel/error.html?s=900");
    const auto lines = AccessLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr(" - Unknown - 900 - Cannot open data file"));
    EXPECT_THAT(lines[1], HasSubstr(" - Unknown - 2 - GetLastError returned value."));
}

TEST_F(Upload, ReopenFailureGives930) {
    server.query = "s=!QXL_UPLOAD_STATUS";
    server.body = Multipart().Field("a", "1").Body();
    server.available = 10;  // spooled: a body that came whole is not read back
    platform::seam::FailCall(platform::Call::Open, EACCES, 1, 1);  // creation passes, reopening fails
    Reply r = server.Run();
    platform::seam::ClearFailures();
    EXPECT_EQ(*r.redirect, "http://localhost/quaxel/error.html?s=930");
    EXPECT_THAT(AccessLines(), ElementsAre(HasSubstr(" - Unknown - 930 - Unable to re-open data file")));
    EXPECT_THAT(Files(target), IsEmpty());
}

TEST_F(Upload, FailedOrStalledReadsGivePage651AndNoLogLine) {
    for (int round = 0; round < 4; ++round) {
        const bool stall = round % 2 == 1;
        server.offersAsyncReads = round >= 2;
        SCOPED_TRACE(std::string(stall ? "stalled" : "failed") + (round >= 2 ? ", asynchronous reads" : ""));
        server.body = Multipart().File("f", "x.bin", RandomBytes(5000, 3)).Body();
        server.available = 100;
        server.pieceSize = 500;
        if (stall)
            server.stallAfter = 1000;
        else
            server.failReadAfter = 1000;
        Reply r = server.Run();
        EXPECT_FALSE(r.redirect);
        EXPECT_THAT(r.body, HasSubstr("<TITLE>Quaxel - Error 651 -</TITLE>"));
        EXPECT_THAT(r.body, HasSubstr("FATAL ERROR: ReadClient call return false ("));
        EXPECT_FALSE(fs::exists(work / "access.log"));
        EXPECT_THAT(Files(target), IsEmpty());
        EXPECT_LT(r.readCalls, 100);  // never spins
        EXPECT_EQ(r.sessionEnded, server.offersAsyncReads);
        server.stallAfter.reset();
        server.failReadAfter.reset();
    }
}

TEST_F(Upload, FixedDumpNamesNeverShareAFile) {
    // A directive names the dump file; a taken name falls back to TempFilename,
    // and a TempFilename in use falls back to a generated name.
    Configure(std::string(kNoProgress) + "[Quaxel]\nTempFilename=fixed.dump\n");
    server.body = Multipart().Field("a", "1").Body();
    server.query = "!QXL_DUMP_FILENAME=mine.dump";
    server.Run();
    server.query = "";
    WriteFile(target + "/fixed.dump", "another upload's body");
    server.Run();
    EXPECT_EQ(ReadFile(target + "/fixed.dump"), "another upload's body");
    EXPECT_THAT(Files(target), ElementsAre("fixed.dump"));
    std::vector<std::string> dumps;
    for (const auto& m : TraceMessages())
        if (m.rfind("Dump file is: ", 0) == 0) dumps.push_back(m);
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_EQ(dumps[0], "Dump file is: " + target + "/mine.dump (HARDCODED)");
    // A body that came whole is dumped to an unnamed file, and the trace
    // names no file that does not exist.
    EXPECT_EQ(dumps[1], "Dump file is: an unnamed file in " + target + " (GENERATED)");
}

TEST_F(Upload, DumpNameDirectiveIsJudgedByTheExtensionLists) {
    struct Case {
        const char* lists;
        const char* name;
        bool kept;
    } cases[] = {
        {"RejectExt=.PHP\n", "shell.php", false},
        {"RejectExt=.PHP\n", "shell.PhP", false},
        {"RejectExt=.PHP\n", "body.dump", true},
        {"AcceptExt=.GIF .JPG\n", "body.dump", false},
        {"AcceptExt=.GIF .DUMP\n", "body.dump", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lists) + c.name);
        Configure(std::string(kNoProgress) + "[Security]\n" + c.lists);
        ::unlink((work / "trace.log").c_str());
        server.body = Multipart().Field("a", "1").Body();
        server.query = std::string("!QXL_DUMP_FILENAME=") + c.name;
        server.Run();
        std::string dump;
        for (const auto& m : TraceMessages())
            if (m.rfind("Dump file is: ", 0) == 0) dump = m;
        if (c.kept)
            EXPECT_EQ(dump, "Dump file is: " + target + "/" + c.name + " (HARDCODED)");
        else
            EXPECT_EQ(dump, "Dump file is: an unnamed file in " + target + " (GENERATED)");
        EXPECT_THAT(Files(target), IsEmpty());
    }
}

// An exception in the middle of a request (here: no memory while the
// progress page is written) still ends with an answer, a log line, no dump
// file and a progress page that stops reloading.
void ThrowBadAlloc(StatusRewrite, int, uint32_t, uint32_t) { throw std::bad_alloc(); }

TEST_F(Upload, AnExceptionStillAnswersAndCleansUp) {
    Configure("[Quaxel]\nQuaxelDocRoot=" + work.path() + "\n");
    seam::ObserveStatusWrites(&ThrowBadAlloc);
    server.body = Multipart().File("f", "a.bin", RandomBytes(50000, 5)).Body();
    server.available = 1000;
    Reply r = server.Run();
    seam::ObserveStatusWrites(nullptr);
    EXPECT_EQ(r.returnValue, DWORD(HSE_STATUS_SUCCESS));
    EXPECT_EQ(r.headerCalls, 1);
    EXPECT_THAT(r.body, HasSubstr("FATAL ERROR: Unexpected internal error."));
    EXPECT_THAT(AccessLines(), ElementsAre(HasSubstr(" - Unknown - 999 - Unexpected internal error")));
    EXPECT_THAT(Files(target), IsEmpty());
    EXPECT_THAT(ReadFile(work / "z127.0.0.1.html"), AllOf(StartsWith("<HTML>\n"), HasSubstr(kIncompleteText)));
}

// While the body arrives, another process's sweep finds the dump file live
// however old it looks.
std::string gSweepTarget;
int gSweptDuringUpload = -1;
void SweepFromOutside(StatusRewrite, int, uint32_t, uint32_t) {
    for (const auto& e : fs::directory_iterator(gSweepTarget))
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(2));
    gSweptDuringUpload = RemoveStaleSpoolFiles(gSweepTarget);
}

TEST_F(Upload, LiveDumpFilesAreNeverSwept) {
    Configure("[Quaxel]\nQuaxelDocRoot=" + work.path() + "\n");
    gSweepTarget = target;
    gSweptDuringUpload = -1;
    seam::ObserveStatusWrites(&SweepFromOutside);
    const std::string data = RandomBytes(5000, 6);
    server.body = Multipart().File("f", "kept.bin", data).Body();
    Reply r = server.Run();
    seam::ObserveStatusWrites(nullptr);
    EXPECT_EQ(gSweptDuringUpload, 0);
    EXPECT_EQ(r.redirect.value_or("(none)"), "http://localhost/quaxel/ok.html");
    EXPECT_TRUE(ReadFile(target + "/kept.bin") == data);
}

// A dump file left by a killed process goes with the next upload into its
// directory; a recent one may still be written and stays.
TEST_F(Upload, StaleDumpFilesOfDeadProcessesAreRemoved) {
    for (const char* name : {"~qxldead0001.tmp", "~qxlrecent01.tmp"}) {
        WriteFile(target + "/" + name, "a body");
        ASSERT_FALSE(platform::SetSpoolMark(platform::OpenForReading(target + "/" + name).fd.Get()));
    }
    fs::last_write_time(target + "/~qxldead0001.tmp",
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    server.body = Multipart().Field("a", "1").Body();
    server.Run();
    seam::WaitUntilSweepsDone();
    EXPECT_THAT(Files(target), ElementsAre("~qxlrecent01.tmp"));
}

// The progress pages of other clients' uploads long over go with an upload
// that shows its progress; recent ones and the folder's other files stay.
TEST_F(Upload, OldProgressPagesAreRemoved) {
    const std::string pages = work / "progress";
    fs::create_directory(pages);
    Configure("[Quaxel]\nQuaxelDocRoot=" + pages + "\n");
    const auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const char* name : {"z192.0.2.1.html", "z2001:db8::2.html", "z192.0.2.3.html", "zindex.html"})
        WriteFile(pages + "/" + name, "<HTML>\n");
    for (const char* name : {"z192.0.2.1.html", "z2001:db8::2.html", "zindex.html"})
        fs::last_write_time(pages + "/" + name, twoHoursAgo);
    server.body = Multipart().Field("a", "1").Body();
    server.Run();
    seam::WaitUntilSweepsDone();
    seam::WaitUntilNoTaskWaits();
    EXPECT_THAT(Files(pages), ElementsAre("z127.0.0.1.html", "z192.0.2.3.html", "zindex.html"));
}

// Progress-file rewrites, recorded through the test observer; mode 1 is a
// rewrite for every change, mode 2 one only at a multiple of 10 percent.
struct ProgressCall {
    int mode, percent;
    uint32_t total, received;
    bool operator==(const ProgressCall&) const = default;
};
std::vector<ProgressCall> gCalls;
void Record(StatusRewrite rewrite, int percent, uint32_t total, uint32_t received) {
    gCalls.push_back({rewrite == StatusRewrite::Always ? 1 : 2, percent, total, received});
}

TEST_F(Upload, ProgressCallsFollowThePercentage) {
    Configure("[Quaxel]\nQuaxelDocRoot=" + work.path() + "\n");
    seam::ObserveStatusWrites(&Record);
    // 200 bytes arriving 4 at a time: one call per changed percentage.
    gCalls.clear();
    server.body = Multipart().Field("a", std::string(78, 'x')).Body();
    ASSERT_EQ(server.body.size(), 200u);
    server.available = 0;
    server.pieceSize = 4;
    server.Run();
    std::vector<ProgressCall> expected{{2, 0, 200, 0}};
    for (uint32_t got = 4; got <= 200; got += 4) expected.push_back({1, int(got / 2), 200, got});
    EXPECT_EQ(gCalls, expected);  // the last read's rewrite was already the final one

    // The whole body with the block: no reads, 0 then 100.
    gCalls.clear();
    server.available.reset();
    server.pieceSize = 0;
    Reply r = server.Run();
    EXPECT_EQ(r.readCalls, 0);
    EXPECT_EQ(gCalls, (std::vector<ProgressCall>{{2, 0, 200, 0}, {2, 100, 200, 200}}));
    seam::ObserveStatusWrites(nullptr);
    const std::string page = ReadFile(work / "z127.0.0.1.html");
    EXPECT_THAT(page, StartsWith("<HTML>\n"));
    EXPECT_THAT(page, HasSubstr("<TD>Receive:</TD><TD>200 bytes received.</TD>\n"));
}

TEST_F(Upload, OnlyEveryChangeReportsRewriteOutsideTenPercentSteps) {
    Configure("[Quaxel]\nQuaxelDocRoot=" + work.path() + "\n");
    seam::ObserveStatusWrites(&Record);
    server.body = Multipart().Field("a", std::string(78, 'x')).Body();
    ASSERT_EQ(server.body.size(), 200u);
    // The first block reaches 33 percent (no rewrite) or 40 (a rewrite); one
    // read brings the rest.
    const struct {
        uint32_t available;
        std::vector<ProgressCall> rewrites;
    } cases[] = {
        // The read that completes the body writes the final version.
        {66, {{2, 0, 200, 0}, {1, 100, 200, 200}}},
        {80, {{2, 0, 200, 0}, {2, 40, 200, 80}, {1, 100, 200, 200}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available);
        gCalls.clear();
        server.available = c.available;
        server.pieceSize = 200 - c.available;
        server.Run();
        EXPECT_EQ(gCalls, c.rewrites);
    }
    seam::ObserveStatusWrites(nullptr);
}

TEST_F(Upload, ShortWritesReadsAndCopiesStillStoreEveryByte) {
    Configure(std::string(kNoProgress), false);
    const std::string data = RandomBytes(300000, 4);
    server.body = Multipart().File("f", "big.bin", data).Body();
    server.available = 70000;
    // Every write, read and kernel copy moves at most 4000 bytes at a time.
    for (platform::Call call : {platform::Call::Write, platform::Call::Read, platform::Call::CopyRange})
        platform::seam::ShortenCall(call, 4000, 0, 1 << 20);
    Reply r = server.Run();
    platform::seam::ClearFailures();
    EXPECT_EQ(r.redirect.value_or("(none)"), "http://localhost/quaxel/ok.html");
    EXPECT_THAT(AccessLines(), ElementsAre(HasSubstr(" - 200 - Successful upload")));
    EXPECT_THAT(Files(target), ElementsAre("big.bin"));
    EXPECT_TRUE(ReadFile(target + "/big.bin") == data);
}

// Progress writes with the time each came, for the pacing rules.
std::vector<std::chrono::steady_clock::time_point> gCallTimes;
void RecordTimed(StatusRewrite rewrite, int percent, uint32_t total, uint32_t received) {
    Record(rewrite, percent, total, received);
    gCallTimes.push_back(std::chrono::steady_clock::now());
}

// With real (if shortened) pauses: the first write waits for its time, but
// neither the body nor the answer does. An upload whose body is in before
// that time is answered at once; its one write, the final one, follows once
// its time has come.
TEST_F(Upload, ProgressPausesNeverHoldTheBodyOrTheAnswer) {
    Configure("[Quaxel]\nQuaxelDocRoot=" + work.path() + "\n");
    ::setenv("QUAXEL_PAUSE_SCALE", "0.1", 1);  // first write after 300 ms, then 50 ms apart
    seam::ObserveStatusWrites(&RecordTimed);
    gCalls.clear();
    gCallTimes.clear();
    server.body = Multipart().Field("a", std::string(78, 'x')).Body();
    server.available = 0;
    server.pieceSize = 4;
    const auto began = std::chrono::steady_clock::now();
    Reply r = server.Run();
    EXPECT_EQ(r.redirect.value_or("(none)"), "http://localhost/quaxel/ok.html");
    EXPECT_TRUE(gCalls.empty());  // answered before the page's first write was due
    seam::WaitUntilNoTaskWaits();
    seam::ObserveStatusWrites(nullptr);
    EXPECT_EQ(gCalls, (std::vector<ProgressCall>{{2, 100, 200, 200}}));
    ASSERT_EQ(gCallTimes.size(), 1u);
    EXPECT_GE(gCallTimes[0] - began, std::chrono::milliseconds(300));
    EXPECT_THAT(ReadFile(work / "z127.0.0.1.html"), StartsWith("<HTML>\n"));
}

// The host unloads the extension while a last version still waits for its
// time: it is written then, not lost.
TEST_F(Upload, UnloadWritesTheWaitingLastVersion) {
    Configure("[Quaxel]\nQuaxelDocRoot=" + work.path() + "\n");
    ::setenv("QUAXEL_PAUSE_SCALE", "10", 1);  // first write after 30 s
    server.body = Multipart().Field("a", std::string(78, 'x')).Body();
    server.Run();
    EXPECT_FALSE(std::filesystem::exists(work / "z127.0.0.1.html"));
    EXPECT_TRUE(TerminateExtension(HSE_TERM_MUST_UNLOAD));
    EXPECT_THAT(ReadFile(work / "z127.0.0.1.html"),
                HasSubstr("<TD>Receive:</TD><TD>200 bytes received.</TD>\n"));
}

// A waiting last version of one upload never ends the window of the next
// upload from the same client: the new upload's body takes the file over.
TEST_F(Upload, NextUploadTakesTheProgressFileOver) {
    Configure("[Quaxel]\nQuaxelDocRoot=" + work.path() + "\n");
    ::setenv("QUAXEL_PAUSE_SCALE", "0.1", 1);
    server.body = Multipart().Field("a", std::string(78, 'x')).Body();
    server.Run();  // its final version waits 300 ms
    server.body = Multipart().Field("b", std::string(78, 'y')).Body();
    server.failReadAfter = 100;
    server.available = 0;
    server.pieceSize = 4;
    server.Run();  // ends before its body is complete
    seam::WaitUntilNoTaskWaits();
    const std::string page = ReadFile(work / "z127.0.0.1.html");
    EXPECT_THAT(page, HasSubstr(std::string("<TD>Percent:</TD><TD>") + kIncompleteText));
}

// A body that arrives slowly: rewrites follow it, no closer than the
// interval, and every one of them finds more of the body read.
TEST_F(Upload, ProgressRewritesAreSpacedWhileTheBodyArrives) {
    Configure("[Quaxel]\nQuaxelDocRoot=" + work.path() + "\n");
    ::setenv("QUAXEL_PAUSE_SCALE", "0.1", 1);
    seam::ObserveStatusWrites(&RecordTimed);
    gCalls.clear();
    gCallTimes.clear();
    server.body = Multipart().Field("a", std::string(78, 'x')).Body();
    server.available = 0;
    server.pieceSize = 4;
    server.readPause = std::chrono::milliseconds(15);  // about 750 ms for the body
    const auto began = std::chrono::steady_clock::now();
    Reply r = server.Run();
    seam::WaitUntilNoTaskWaits();
    seam::ObserveStatusWrites(nullptr);
    ASSERT_GE(gCalls.size(), 2u);
    EXPECT_LT(gCalls.size(), std::size_t(r.readCalls));
    // The last is the final version: the read that completed the body, or
    // the end's own write.
    EXPECT_EQ(gCalls.back().percent, 100);
    EXPECT_EQ(gCalls.back().received, 200u);
    EXPECT_GE(gCallTimes[0] - began, std::chrono::milliseconds(300));
    EXPECT_GT(gCalls[0].received, 0u);  // read on while the first write waited
    for (std::size_t i = 1; i < gCalls.size(); ++i) {
        EXPECT_GT(gCalls[i].received, gCalls[i - 1].received) << i;
        EXPECT_GE(gCallTimes[i] - gCallTimes[i - 1], std::chrono::milliseconds(50)) << i;
    }
}

// Every way an upload can end after its body began but before it was whole:
// the page's last version has no refresh line, so the progress window stops,
// and says so.
TEST_F(Upload, UnfinishedUploadsLeaveAFinalProgressPage) {
    struct Case {
        const char* what;
        std::function<void(TestServer&)> setup;
        const char* receiveRow;
    } cases[] = {
        {"read fails (651)", [](TestServer& s) { s.failReadAfter = 100; }, "100 of 200"},
        {"client stalls (651)", [](TestServer& s) { s.stallAfter = 120; }, "120 of 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Configure("[Quaxel]\nQuaxelDocRoot=" + work.path() + "\n");
        server = TestServer();
        server.SetScript("/scripts/upload.dll");
        server.body = Multipart().Field("a", std::string(78, 'x')).Body();
        server.available = 0;
        server.pieceSize = 4;
        c.setup(server);
        server.Run();
        const std::string page = ReadFile(work / "z127.0.0.1.html");
        EXPECT_THAT(page, StartsWith("<HTML>\n"));
        EXPECT_THAT(page, HasSubstr(std::string("<TD>Percent:</TD><TD>") + kIncompleteText + "</TD>\n"));
        EXPECT_THAT(page, HasSubstr(std::string("<TD>Receive:</TD><TD>") + c.receiveRow + "</TD>\n"));
        EXPECT_THAT(page, HasSubstr("</HTML>\n"));
    }
}

// Requests that never receive a body leave the progress file as it was: the
// window of another upload from the same client goes on undisturbed.
TEST_F(Upload, RequestsWithoutABodyLeaveTheProgressFileAlone) {
    struct Case {
        const char* what;
        const char* extra;
        std::function<void(TestServer&)> setup;
    } cases[] = {
        {"refused by Maxsize (600)", "[Security]\nMaxsize=10\n", [](TestServer&) {}},
        {"refused for disk space (605)", "[Security]\nFreeSpace=999999999999999999\n",
         [](TestServer&) {}},
        {"empty body (920)", "", [](TestServer& s) { s.totalBytes = 0; }},
        {"dump file not created (900)", "", [](TestServer& s) { s.query = "!QXL_TARGET_SUBDIRECTORY=gone"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Configure("[Quaxel]\nQuaxelDocRoot=" + work.path() + "\n" + c.extra);
        const std::string before = "another upload's page\n";
        WriteFile(work / "z127.0.0.1.html", before);
        server = TestServer();
        server.SetScript("/scripts/upload.dll");
        server.body = Multipart().Field("a", std::string(78, 'x')).Body();
        c.setup(server);
        server.Run();
        seam::WaitUntilNoTaskWaits();
        EXPECT_EQ(ReadFile(work / "z127.0.0.1.html"), before);
    }
}

TEST_F(Upload, InitStatusWritesTheFirstPageAndSendsIt) {
    Configure("[Quaxel]\nQuaxelDocRoot=" + work.path() + "\n");
    server.pathInfo = "/initstatus";
    server.variables["REMOTE_HOST"] = "10.1.2.3";
    Reply r = server.Run();
    const std::string page = ReadFile(work / "z10.1.2.3.html");
    EXPECT_EQ(r.body, page);
    EXPECT_THAT(page, StartsWith("<META HTTP-EQUIV=REFRESH CONTENT=\"5; URL=/quaxel/z10.1.2.3.html\">\n<HTML>\n"));
    EXPECT_THAT(page, HasSubstr("<TD>Percent:</TD><TD>0%</TD>\n"));
    EXPECT_THAT(page, HasSubstr("<TD>Receive:</TD><TD>0 of 0</TD>\n"));
    EXPECT_FALSE(fs::exists(work / "access.log"));

    Configure("[Quaxel]\nQuaxelDocRoot=" + (work / "missing") + "\n");
    r = server.Run();
    EXPECT_THAT(r.body, HasSubstr("<H3>ERROR</H3><P>\nUnable to create status html file:<BR>\n" +
                                  (work / "missing") + "/z10.1.2.3.html<P>\n"));
}

}  // namespace
}  // namespace qxl::test
