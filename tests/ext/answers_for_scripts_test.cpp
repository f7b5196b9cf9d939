// SPDX-License-Identifier: Apache-2.0
// The features a script or a careful operator asks for, through the
// extension's entry point: the JSON answer on every outcome row, the
// checksum variable, and the scan verdict that can refuse an upload.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <sstream>

#include "common/sha256.h"
#include "platform/syscall.h"
#include "support/extension_fixture.h"
#include "support/multipart.h"
#include "tests/support/platform_faults.h"

namespace qxl::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kNoProgress = "[UploadStatus]\nUploadStatus=0\n";
// A dump of a fixed name, which the operator sees: the body goes to it whole
// before it is parsed.
constexpr const char* kFixedDump = "[Quaxel]\nTempFilename=spool.tmp\n";
constexpr const char* kUrls =
    "[Redirection]\nOk=http://o/ok\nViolation=http://v/violation\nError=http://e/error\n";
const std::string kBoundary = "----QuaxelBoundary7MA4YWxkTrZu0gW";
const std::string kFormType = "multipart/form-data; boundary=" + kBoundary;

std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Script(const std::string& path, const std::string& body) {
    WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

class ScriptAnswers : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        server.variables["HTTP_ACCEPT"] = "application/json";
        server.variables["CONTENT_TYPE"] = kFormType;
    }

    // The answer, after checking that it is one JSON object and nothing else.
    json Answer(const Reply& r, int status) {
        EXPECT_FALSE(r.redirect) << *r.redirect;
        EXPECT_EQ(r.status, DWORD(status));
        EXPECT_THAT(r.statusText, ::testing::StartsWith(std::to_string(status) + " "));
        EXPECT_THAT(r.header, HasSubstr("Content-Type: application/json\r\n"));
        // Counted in bytes of the body as sent, so a multi-byte character counts with its full
        // length.
        EXPECT_THAT(r.header, HasSubstr("Content-Length: " + std::to_string(r.body.size()) + "\r\n"));
        // parse throws on text before or after the value, so a stray byte around the object fails
        // the test.
        return json::parse(r.body);
    }
};

// One outcome: the configuration and body that cause it, and the answer expected. feed adjusts the
// server and arm sets up a failing system call; by default both do nothing.
struct Row {
    const char* name;
    std::string ini;
    std::string body;
    const char* code;
    const char* message;  // a prefix of it
    int status;
    // A null here skips the comparison, while an empty array demands that no part is listed.
    json files;           // the "files" member, checked with each "size" it has
    std::function<void()> arm = [] {};
    std::function<void(TestServer&)> feed = [](TestServer&) {};
};

// Every row of the result table answers a script with its own code,
// message and HTTP status, lists the parts, and logs the lines a browser's
// upload logs.
TEST_F(ScriptAnswers, EveryOutcomeRowAnswersInJson) {
    const std::string scanner = Script(work / "scan.sh", "read status < \"$1\"\nexit $status\n");
    const std::string hang = Script(work / "hang.sh", "sleep 600\n");
    const std::string waitFor = "[Security]\nVirusScanWait=yes\nVirusScanTimeout=1\nVirusScan=";
    auto file = [](const char* field, const char* client, json stored, json size, const char* code) {
        return json{{"field", field}, {"client_name", client}, {"stored_name", stored},
                    {"size", size}, {"code", code}};
    };
    const json none = json::array();
    const Row rows[] = {
        {"stored", "", Multipart().Field("c", "a b").File("f", "x.txt", "12345").Body(), "200",
         "Successful upload", 200, json::array({file("f", "x.txt", "x.txt", 5, "200")})},
        {"exists", "", Multipart().File("f", "old.txt", "new").Body(), "940",
         "Target file already exist", 500, json::array({file("f", "old.txt", nullptr, nullptr, "940")})},
        {"cannot create", "", Multipart().File("f", "a\x01.txt", "data").Body(), "960",
         "Unable to create local file", 500, nullptr},
        {"rejected", "[Security]\nRejectExt=.EXE\n",
         Multipart().File("a", "ok.txt", "1").File("f", "a.exe", "MZ").Body(), "975",
         "File extension rejected", 415,
         json::array({file("a", "ok.txt", "ok.txt", 1, "200"), file("f", "a.exe", nullptr, nullptr, "975")})},
        {"truncated", "",
         "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"cut.bin\"\r\n\r\npartial",
         "950", "Data file empty", 400, json::array({file("f", "cut.bin", nullptr, nullptr, "950")})},
        {"empty first line", "",
         "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n\r\ndata\r\n", "980",
         "File pointer position error", 500, json::array({file("f", "x.bin", nullptr, nullptr, "980")})},
        // A fixed dump name: the body is spooled whole, and the file copied out of it.
        {"short write", kFixedDump, Multipart().File("f", "big.bin", std::string(300000, 'b')).Body(), "970",
         "Write disk error", 507, json::array({file("f", "big.bin", nullptr, nullptr, "970")}),
         [] { platform::seam::FailCall(platform::Call::CopyRange, ENOSPC, 0, 1); },
         [](TestServer& s) { s.available = 48 * 1024; }},
        {"dump write fails", "", Multipart().Field("a", "1").Body(), "970", "Write disk error", 507,
         none, [] { platform::seam::FailCall(platform::Call::Write, ENOSPC, 0, 1); }},
        // Parsed as it comes, a file's bytes go straight to it: its write
        // failing ends the upload as the dump's would.
        {"file write fails as it comes", "", Multipart().File("f", "big.bin", std::string(300000, 'b')).Body(),
         "970", "Write disk error", 507, none, [] { platform::seam::FailCall(platform::Call::Write, ENOSPC, 2, 1); },
         [](TestServer& s) { s.available = 48 * 1024; }},
        {"too large", "[Security]\nMaxsize=100\n", Multipart().File("f", "x.txt", std::string(200, 'x')).Body(),
         "600", "Maxsize limit reached!", 413, none},
        {"no disk space", "[Security]\nFreeSpace=9000000000000000000\n", Multipart().Field("a", "1").Body(),
         "605", "Not enough disk space available for caller process", 507, none},
        {"no body", "", "", "920", "No data receive in the extension control block", 400, none},
        {"not a form", "", "a=b", "921", "The body is not a form", 415, none},
        {"only the closing delimiter", "", "--" + kBoundary + "--\r\n", "921", "The body is not a form", 415, none},
        {"dump not reopened", kFixedDump, Multipart().Field("a", "1").Body(), "930", "Unable to re-open data file",
         500, none, [] { platform::seam::FailCall(platform::Call::Open, EACCES, 1, 1); },
         [](TestServer& s) { s.available = 10; }},
        {"body read fails", "", Multipart().File("f", "x.bin", std::string(5000, 'r')).Body(), "651",
         "FATAL ERROR: ReadClient call return false (", 400, none, [] {},
         [](TestServer& s) {
             s.available = 100;
             s.pieceSize = 500;
             s.failReadAfter = 1000;
         }},
        {"clean scan", waitFor + scanner + " %s\n", Multipart().File("f", "s.txt", "0").Body(), "200",
         "Successful upload", 200, json::array({file("f", "s.txt", "s.txt", 1, "200")})},
        {"infected", waitFor + scanner + " %s\n",
         Multipart().File("f", "v.txt", "1").File("g", "s.txt", "0").Body(), "985",
         "Virus found, file removed", 500,
         json::array({file("f", "v.txt", nullptr, 1, "985"), file("g", "s.txt", "s.txt", 1, "200")})},
        {"scan failed", waitFor + scanner + " %s\n", Multipart().File("f", "e.txt", "2").Body(), "992",
         "Virus scan failed, file removed", 500, json::array({file("f", "e.txt", nullptr, 1, "992")})},
        {"scan timed out", waitFor + hang + " %s\n", Multipart().File("f", "h.txt", "0").Body(), "993",
         "Virus scan timed out, file removed", 500, json::array({file("f", "h.txt", nullptr, 1, "993")})},
        {"too many files", "[Security]\nMaxFiles=1\n",
         Multipart().File("f", "one.txt", "1").File("g", "two.txt", "2").Body(), "976",
         "Too many files in one upload", 413, json::array({file("f", "one.txt", "one.txt", 1, "200")})},
        {"too many fields", "[Security]\nMaxFields=1\n",
         Multipart().Field("a", "1").Field("b", "2").File("f", "late.txt", "3").Body(), "977",
         "Too many form fields in one upload", 413, none},
        {"infected, then a refused part", waitFor + scanner + " %s\nRejectExt=.EXE\n",
         Multipart().File("f", "v.txt", "1").File("g", "a.exe", "MZ").Body(), "985",
         "Virus found, file removed", 500,
         json::array({file("f", "v.txt", nullptr, 1, "985"), file("g", "a.exe", nullptr, nullptr, "975")})},
        {"scanner missing", waitFor + work.path() + "/missing %s\n", Multipart().File("f", "m.txt", "0").Body(),
         "991", "Unable to exec the virus scan command", 500,
         json::array({file("f", "m.txt", nullptr, 1, "991")})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& name : Files(target)) fs::remove(target + "/" + name);
        WriteFile(target + "/old.txt", "keep me");
        fs::remove(work / "access.log");
        Configure(std::string(kNoProgress) + kUrls + row.ini, false);  // no trace writes before the armed one
        server = TestServer();
        server.SetScript("/scripts/upload.dll");
        server.variables["HTTP_ACCEPT"] = "application/json";
        server.variables["CONTENT_TYPE"] = kFormType;
        server.body = row.body;
        row.feed(server);
        row.arm();
        Reply r = server.Run();
        platform::seam::ClearFailures();

        const json answer = Answer(r, row.status);
        EXPECT_EQ(answer["code"], row.code);
        EXPECT_THAT(answer["message"].get<std::string>(), ::testing::StartsWith(row.message));
        // Refused before the body is read, an upload has no identifier yet.
        const bool hasId = std::string(row.code) != "600" && std::string(row.code) != "605";
        EXPECT_EQ(answer["upload_id"].is_string(), hasId) << answer["upload_id"];
        if (!row.files.is_null()) {
            json files = answer["files"];
            for (json& f : files) f.erase("message");
            EXPECT_EQ(files, row.files);
        }
        // The access log has the row's line, as with the redirect.
        if (std::string(row.code) != "651") {
            EXPECT_THAT(ReadFile(work / "access.log"), HasSubstr(std::string(" - ") + row.code + " - "));
        }
        EXPECT_EQ(ReadFile(target + "/old.txt"), "keep me");
        // A stored_name names a file that is there.
        for (const json& f : answer["files"]) {
            if (f["stored_name"].is_string()) {
                EXPECT_TRUE(fs::exists(target + "/" + f["stored_name"].get<std::string>())) << f;
            }
        }
    }
}

TEST_F(ScriptAnswers, FieldsAndChecksumsWhenAsked) {
    Configure(kNoProgress);
    // Ends in a line break, two dashes and the first ten characters of the boundary. The parser
    // has to hold these back as a possible delimiter and then return them to the file and to the
    // checksum.
    const std::string data = std::string(70000, '\n') + "\r\n--" + kBoundary.substr(0, 10);
    // Naming the variable in the query is what turns the checksum on, here in lower case; the same
    // body without it gets no sha256 member.
    server.query = "sum=!qxl_file_sha256";
    server.body = Multipart()
                      .Field("note", "line one\r\nline two")
                      .File("doc", "C:\\Users\\me\\r\xE9sum\xE9.txt", data)
                      .Field("empty", "")
                      .Body();
    const json answer = Answer(server.Run(), 200);
    // The fields keep their order, the line break inside a value and the empty value; the file
    // part between them is not listed.
    EXPECT_EQ(answer["fields"], json::parse(R"([{"name":"note","value":"line one\r\nline two"},
                                                 {"name":"empty","value":""}])"));
    ASSERT_EQ(answer["files"].size(), 1u);
    const json& file = answer["files"][0];
    EXPECT_EQ(file["client_name"], "r\xEF\xBF\xBDsum\xEF\xBF\xBD.txt");  // Latin-1 bytes replaced
    EXPECT_EQ(file["size"], data.size());
    // Compared with the data sent and again with the file on disk, whose name keeps the original
    // Latin-1 bytes although the answer has to replace them.
    EXPECT_EQ(file["sha256"], Sha256::HexOf(data));
    EXPECT_EQ(file["sha256"], Sha256::HexOf(ReadFile(target + "/r\xE9sum\xE9.txt")));

    server.query = "";
    // The same body is sent again, and the stored file would turn the second answer into 940.
    fs::remove(target + "/r\xE9sum\xE9.txt");
    EXPECT_FALSE(Answer(server.Run(), 200)["files"][0].contains("sha256"));
}

TEST_F(ScriptAnswers, BrowsersAndPlainClientsKeepTheRedirect) {
    Configure(std::string(kNoProgress) + kUrls);
    // Neither the wildcard nor an empty header counts as asking for JSON; a client has to name the
    // type.
    for (const char* accept : {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", "*/*", ""}) {
        SCOPED_TRACE(accept);
        server.variables["HTTP_ACCEPT"] = accept;
        server.query = "s=!QXL_UPLOAD_STATUS";
        server.body = Multipart().Field("a", "b").Body();
        Reply r = server.Run();
        // The query's variable is filled in first, then the form field is appended as a=b.
        EXPECT_EQ(r.redirect.value_or("(none)"), "http://o/ok?s=200&a=b");
        // The redirect goes out through its own server request, so no response header may be sent
        // beside it.
        EXPECT_EQ(r.headerCalls, 0);
    }
}

// A script whose body is not multipart/form-data hears so before a byte of
// it is read: no spool, no dump file, the 921 line. A form type in any
// case, with its parameters, goes on.
TEST_F(ScriptAnswers, AScriptSendingNoFormHearsSoBeforeItsBodyIsRead) {
    Configure(std::string(kNoProgress) + kUrls);
    struct Case {
        const char* type;  // nullptr: no Content-Type at all
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"application/octet-stream", 415, "921"},
        {"application/x-www-form-urlencoded", 415, "921"},
        {"text/plain; charset=utf-8", 415, "921"},
        {"multipart/mixed; boundary=" "x", 415, "921"},
        {nullptr, 415, "921"},
        {"Multipart/Form-Data ; boundary=----QuaxelBoundary7MA4YWxkTrZu0gW", 200, "200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type != nullptr ? c.type : "(none)");
        fs::remove(work / "access.log");
        server = TestServer();
        server.SetScript("/scripts/upload.dll");
        server.variables["HTTP_ACCEPT"] = "application/json";
        if (c.type != nullptr) server.variables["CONTENT_TYPE"] = c.type;
        server.body = Multipart().Field("a", "1").Field("pad", std::string(200000, 'p')).Body();
        server.available = 100;
        const Reply r = server.Run();
        const json answer = Answer(r, c.status);
        EXPECT_EQ(answer["code"], c.code);
        EXPECT_THAT(ReadFile(work / "access.log"), HasSubstr(std::string(" - ") + c.code + " - "));
        EXPECT_EQ(r.readCalls == 0, c.status == 415);
        EXPECT_THAT(Files(target), ::testing::IsEmpty());
    }
    // A browser posting the same is judged by its body, as ever.
    server.variables["HTTP_ACCEPT"] = "text/html";
    server.variables["CONTENT_TYPE"] = "application/octet-stream";
    server.body = "a=b";
    EXPECT_EQ(server.Run().redirect.value_or(""), "http://e/error");
}

// A page of a listed origin may post the form and read the JSON answer; the
// older [Resumable] key still lists origins; a browser's preflight gets what
// a listed origin may send, and an unlisted origin nothing that allows it.
TEST_F(ScriptAnswers, PagesOfAllowedOriginsMayPostAndReadTheAnswer) {
    struct Case {
        const char* name;
        std::string ini;
        const char* origin;
        bool allowed;
    };
    const Case cases[] = {
        {"listed", "[Security]\nAllowOrigin=https://app.example https://b.example\n", "https://b.example", true},
        {"any", "[Security]\nAllowOrigin=*\n", "https://x.example", true},
        {"older key", "[Resumable]\nAllowOrigin=https://app.example\n", "https://app.example", true},
        {"new key wins", "[Security]\nAllowOrigin=https://new.example\n[Resumable]\nAllowOrigin=https://app.example\n",
         "https://app.example", false},
        {"not listed", "[Security]\nAllowOrigin=https://app.example\n", "https://evil.example", false},
        {"prefix of a listed one", "[Security]\nAllowOrigin=https://app.example\n", "https://app.exam", false},
        {"none configured", "", "https://app.example", false},
        {"no Origin", "[Security]\nAllowOrigin=*\n", nullptr, false},
    };
    auto header = [](const Reply& r, const std::string& name) -> std::string {
        const std::size_t at = r.header.find(name + ": ");
        if (at == std::string::npos) return "<none>";
        const std::size_t start = at + name.size() + 2;
        return r.header.substr(start, r.header.find("\r\n", start) - start);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(work / "access.log");
        Configure(std::string(kNoProgress) + kUrls + c.ini);
        server.variables.erase("HTTP_ORIGIN");
        if (c.origin != nullptr) server.variables["HTTP_ORIGIN"] = c.origin;

        server.method = "POST";
        server.variables.erase("HTTP_ACCESS_CONTROL_REQUEST_METHOD");
        server.body = Multipart().Field("a", "1").Body();
        Reply r = server.Run();
        EXPECT_EQ(Answer(r, 200)["code"], "200");
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), c.allowed ? c.origin : "<none>");
        EXPECT_EQ(header(r, "Vary"), c.allowed ? "Origin" : "<none>");

        server.method = "OPTIONS";
        server.variables["HTTP_ACCESS_CONTROL_REQUEST_METHOD"] = "POST";
        server.body = "";
        r = server.Run();
        EXPECT_EQ(r.status, 204u);
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), c.allowed ? c.origin : "<none>");
        EXPECT_EQ(header(r, "Access-Control-Allow-Methods"), c.allowed ? "POST, OPTIONS" : "<none>");
        EXPECT_THAT(header(r, "Access-Control-Allow-Headers"), HasSubstr(c.allowed ? "Accept" : "<none>"));
        EXPECT_THAT(r.body, ::testing::IsEmpty());
        // A preflight is not an upload: no line, no file, no number.
        EXPECT_THAT(AccessLines(), ElementsAre(HasSubstr(" - 200 - ")));
    }
    // A plain OPTIONS on the mount (no preflight) is an upload request like any other.
    server.variables.erase("HTTP_ACCESS_CONTROL_REQUEST_METHOD");
    EXPECT_EQ(Answer(server.Run(), 400)["code"], "920");
}

// A separate suite without the JSON Accept header, so that the answers are redirects.
class Checksum : public ExtensionTest {};

// The variable carries the last stored file's SHA-256 into the redirect's
// query (any case of the name) and into a "javascript:" URL (exact case).
TEST_F(Checksum, VariableInQueryAndJavascriptUrl) {
    Configure(std::string(kNoProgress) + kUrls);
    // Each of the 100000 CRs could begin a delimiter, which tries the path where bytes are held
    // back and released. The two files differ, so a sum taken from the first one would show.
    const std::string first = "first file", last = std::string(100000, '\r') + "last";
    server.query = "a=!QXL_FILE_SHA256&b=!qxl_file_sha256&s=!QXL_UPLOAD_STATUS";
    server.body = Multipart().File("f", "1.txt", first).File("g", "2.txt", last).Body();
    const std::string sum = Sha256::HexOf(last);
    EXPECT_EQ(server.Run().redirect.value_or(""), "http://o/ok?a=" + sum + "&b=" + sum + "&s=200");

    // The query is emptied for this run, so that the sum can come only from the variable inside
    // the URL.
    Configure(std::string(kNoProgress) + "[Redirection]\nOk=javascript:done('!QXL_FILE_SHA256')\n");
    server.query = "";
    // The same body goes in again, and its names must be free.
    for (const auto& name : Files(target)) fs::remove(target + "/" + name);
    EXPECT_EQ(server.Run().redirect.value_or(""), "javascript:done('" + sum + "')");

    // Not asked for: the variable's value is empty and nothing is hashed.
    for (const auto& name : Files(target)) fs::remove(target + "/" + name);
    Configure(std::string(kNoProgress) + kUrls);
    server.query = "s=!QXL_UPLOAD_STATUS";
    server.body = Multipart().File("f", "1.txt", first).Body();
    EXPECT_EQ(server.Run().redirect.value_or(""), "http://o/ok?s=200");
}

class ScanVerdicts : public ExtensionTest {};

// The redirect and log lines of a waited scan; which files stay.
TEST_F(ScanVerdicts, VerdictDecidesTheRedirectAndWhichFilesStay) {
    // Reads the second argument, because the command line below puts an option before %s. A path
    // with a space has to arrive as one argument, or the script would not find the file.
    const std::string scanner = Script(work / "scan.sh", "read status < \"$2\"\nexit $status\n");
    Configure(std::string(kNoProgress) + kUrls + "[Security]\nVirusScanWait=Yes\nVirusScan=" + scanner +
              " --no-summary %s\n");
    server.query = "s=!QXL_UPLOAD_STATUS&f=!QXL_REMOTE_FILENAME";

    server.body = Multipart().File("f", "a b.txt", "0").Body();
    // The name is encoded for the query, with %20 for the space, while the log keeps it as it is.
    EXPECT_EQ(server.Run().redirect.value_or(""), "http://o/ok?s=200&f=a%20b.txt");
    EXPECT_THAT(AccessLines(), ElementsAre(HasSubstr(target + "/a b.txt - 200 - Successful upload"),
                                           HasSubstr(target + "/a b.txt - 250 - Virus scanning done")));

    // An infected first file is found although the scan of the last is clean.
    fs::remove(work / "access.log");
    server.body = Multipart().File("f", "bad.txt", "1").File("g", "fine.txt", "0").File("h", "err.txt", "2").Body();
    // The code is 985 although a failed scan came after it, since a virus outranks that. The file
    // name is still the last part's, err.txt, not the infected one's.
    EXPECT_EQ(server.Run().redirect.value_or(""), "http://v/violation?s=985&f=err.txt");
    // One line for each file in upload order, and no line with 200, because the upload as a whole
    // did not succeed.
    EXPECT_THAT(AccessLines(), ElementsAre(HasSubstr(target + "/bad.txt - 985 - Virus found, file removed"),
                                           HasSubstr(target + "/fine.txt - 250 - Virus scanning done"),
                                           HasSubstr(target + "/err.txt - 992 - Virus scan failed, file removed")));
    // The first file is left from the upload before; of the three new ones only the clean one
    // stays.
    EXPECT_THAT(Files(target), ElementsAre("a b.txt", "fine.txt"));
}

// The scanner reads each file before it has its name: under a spool name in
// the target directory, where its own name is not taken yet. Only a file
// that passed takes it; an infected one never has it.
TEST_F(ScanVerdicts, EachFileIsScannedBeforeItHasItsName) {
    const std::string notes = work / "notes";
    const std::string scanner =
        Script(work / "scan.sh", "{ echo \"path $1\"; ls -A " + target + " | sed 's/^/held /'; } >> " +
                                     notes + "\nread status < \"$1\"\nexit $status\n");
    Configure(std::string(kNoProgress) + kUrls + "[Security]\nVirusScanWait=yes\nVirusScan=" + scanner +
              " %s\n");
    server.query = "s=!QXL_UPLOAD_STATUS";
    server.body = Multipart().File("f", "fine.txt", "0").File("g", "bad.txt", "1").File("h", "late.txt", "0").Body();
    EXPECT_EQ(server.Run().redirect.value_or(""), "http://v/violation?s=985");
    EXPECT_THAT(Files(target), ElementsAre("fine.txt", "late.txt"));

    std::vector<std::pair<fs::path, std::vector<std::string>>> scans;
    std::istringstream lines(ReadFile(notes));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("path ")) scans.push_back({line.substr(5), {}});
        else if (!scans.empty()) scans.back().second.push_back(line.substr(5));
    }
    const char* names[] = {"fine.txt", "bad.txt", "late.txt"};
    ASSERT_EQ(scans.size(), 3u);
    for (std::size_t i = 0; i < scans.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const auto& [path, held] = scans[i];
        EXPECT_EQ(path.parent_path(), fs::path(target));
        EXPECT_TRUE(path.filename().string().starts_with("~qxl")) << path;
        EXPECT_THAT(held, Contains(path.filename().string()));
        EXPECT_THAT(held, Not(Contains(names[i])));
        EXPECT_THAT(held, Not(Contains("bad.txt")));
    }
    // Each file that passed has its name by the time the next is scanned.
    EXPECT_THAT(scans[1].second, Contains("fine.txt"));
    EXPECT_THAT(scans[2].second, Contains("fine.txt"));
}

// A later part that fails ends the parse, but what earlier parts stored is
// scanned all the same: a virus outranks the part's failure, otherwise the
// failure's own code answers and clean files stay.
TEST_F(ScanVerdicts, FilesStoredBeforeAFailedPartAreScannedToo) {
    const std::string scanner = Script(work / "scan.sh", "read status < \"$1\"\nexit $status\n");
    // lines is in log order: the failed part comes first, because scanning starts after the parse
    // has ended. stay is sorted by name, as Files returns it.
    const struct {
        const char* what;
        std::string body;
        const char* redirect;
        std::vector<std::string> lines;
        std::vector<std::string> stay;
    } cases[] = {
        {"clean, then refused", Multipart().File("f", "a.txt", "0").File("g", "x.exe", "0").Body(),
         "http://v/violation?s=975",
         {"x.exe - 975 - File extension rejected", "a.txt - 250 - Virus scanning done"},
         {"a.txt", "taken.txt"}},
        {"infected, then refused", Multipart().File("f", "b.txt", "1").File("g", "x.exe", "0").Body(),
         "http://v/violation?s=985",
         {"x.exe - 975 - File extension rejected", "b.txt - 985 - Virus found, file removed"},
         {"taken.txt"}},
        {"clean and infected, then an existing name",
         Multipart().File("f", "c.txt", "0").File("g", "d.txt", "1").File("h", "taken.txt", "0").Body(),
         "http://v/violation?s=985",
         {"taken.txt - 940 - Target file already exist", "c.txt - 250 - Virus scanning done",
          "d.txt - 985 - Virus found, file removed"},
         {"c.txt", "taken.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : Files(target)) fs::remove(target + "/" + name);
        // Puts a file in the way that no upload made. The last case collides with it, and it must
        // outlive each of them.
        WriteFile(target + "/taken.txt", "someone's");
        fs::remove(work / "access.log");
        Configure(std::string(kNoProgress) + kUrls + "[Security]\nVirusScanWait=yes\nRejectExt=.EXE\nVirusScan=" +
                  scanner + " %s\n");
        server.query = "s=!QXL_UPLOAD_STATUS";
        server.body = c.body;
        EXPECT_EQ(server.Run().redirect.value_or(""), c.redirect);
        const auto lines = AccessLines();
        // Stops here on a wrong count, because the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], HasSubstr(c.lines[i])) << i;
        EXPECT_EQ(Files(target), c.stay);
    }
}

// The timeout bounds the request's scanning as a whole: once a hanging
// scanner has used it up, the later files are not even started (and go, as
// timed out).
TEST_F(ScanVerdicts, OneTimeoutCoversEveryFileOfTheRequest) {
    // Collects one line for each start of the scanner, which shows how many files it was really
    // run for.
    const std::string starts = work / "starts";
    const std::string hang = Script(work / "hang.sh", "echo started >> " + starts + "\nsleep 600\n");
    Configure(std::string(kNoProgress) + kUrls +
              "[Security]\nVirusScanWait=yes\nVirusScanTimeout=1\nVirusScan=" + hang + " %s\n");
    server.query = "s=!QXL_UPLOAD_STATUS";
    server.body = Multipart().File("f", "1.txt", "0").File("g", "2.txt", "0").File("h", "3.txt", "0").Body();
    // Running out of time counts as an error, not as a violation, so the third address is used.
    EXPECT_EQ(server.Run().redirect.value_or(""), "http://e/error?s=993");
    // A single line: the first file used up the one second, and the other two got their 993
    // without a run.
    EXPECT_EQ(ReadFile(starts), "started\n");
    EXPECT_THAT(AccessLines(), ElementsAre(HasSubstr("1.txt - 993 - Virus scan timed out"),
                                           HasSubstr("2.txt - 993 - Virus scan timed out"),
                                           HasSubstr("3.txt - 993 - Virus scan timed out")));
    // A file that was not scanned is not known to be clean, so none of the three may stay.
    EXPECT_TRUE(Files(target).empty());
}

TEST_F(ScanVerdicts, WithoutWaitingNothingChanges) {
    // Exit status 1 would mean a virus in a waited scan. Here it must have no effect on the answer
    // or on the file.
    const std::string scanner = Script(work / "scan.sh", "exit 1\n");
    // Leaving the setting out and both spellings of no have to behave alike.
    for (const char* wait : {"", "VirusScanWait=no\n", "VirusScanWait=NO\n"}) {
        SCOPED_TRACE(wait);
        for (const auto& name : Files(target)) fs::remove(target + "/" + name);
        fs::remove(work / "access.log");
        Configure(std::string(kNoProgress) + kUrls + "[Security]\n" + wait + "VirusScan=" + scanner + " %s\n");
        server.body = Multipart().File("f", "x.txt", "1").Body();
        EXPECT_EQ(server.Run().redirect.value_or(""), "http://o/ok");
        EXPECT_THAT(Files(target), ElementsAre("x.txt"));
        // The 250 line is written even though the scanner's result is not used; without waiting it
        // does not stand for a clean verdict.
        EXPECT_THAT(AccessLines(), ElementsAre(HasSubstr(" - 200 - "), HasSubstr(" - 250 - ")));
    }
}

}  // namespace
}  // namespace qxl::test
