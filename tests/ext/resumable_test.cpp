// SPDX-License-Identifier: Apache-2.0
// Resumable uploads (tus 1.0.0 under <mount>/files/) through the extension's
// entry point: the protocol's answers, the rules of a form upload judged at
// creation, the end of an upload answered like a form upload of that one
// file, and requests that try to break the store.
#include <sys/stat.h>
#include <sys/time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "common/background_sweeps.h"
#include "common/sha256.h"
#include "common/space_ledger.h"
#include "platform/syscall.h"
#include "platform/system.h"
#include "resumable/expiry_sweep.h"
#include "resumable/unfinished_uploads.h"
#include "resumable/upload_store.h"
#include "support/extension_fixture.h"
#include "support/multipart.h"
#include "support/test_files.h"
#include "tests/support/platform_faults.h"

namespace qxl::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kNoProgress = "[UploadStatus]\nUploadStatus=0\n";
// Goes in front of the configuration in each test here; the tests see the addresses again in
// Quaxel-Result-Url (Ok for a stored file, Violation for a name already taken) or in the redirect
// of a plain form upload.
constexpr const char* kUrls =
    "[Redirection]\nOk=http://o/ok\nViolation=http://v/violation\nError=http://e/error\n";

// Standard Base64 with padding, as Upload-Metadata values and Upload-Checksum digests carry it.
// "hi" makes n = 0x686900, whose top three groups of six bits are 26, 6 and 36, so the result is
// "aGk=". Empty input gives an empty string.
std::string Base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size() because size() - 2 would wrap around for input shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to uint8_t matter for raw digests: where char is signed, a byte above 0x7F
        // would be sign-extended and spill ones over the higher bits of n.
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 |
                           uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
    }
    // What the loop left: one byte gives two characters and "==", two bytes give three and "=". A
    // length divisible by three takes neither branch.
    if (i + 1 == bytes.size()) {
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// Turns pairs of hex digits into raw bytes, since Upload-Checksum carries the Base64 of the digest
// itself, not of its hex text: "82" becomes the single byte 0x82. An odd last digit is dropped,
// and a pair that does not start as a number makes std::stoi throw.
std::string Hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// A folder's files, once the background sweeps of earlier requests are done;
// the store's counts of unfinished uploads aside, which the caps' tests look
// at.
std::vector<std::string> Files(const std::string& dir) {
    // A sweep still at work could remove files between two steps of the listing, so the folder is
    // read after it has ended. A test that holds the sweeps' thread must therefore not call this
    // before letting it go.
    seam::WaitUntilSweepsDone();
    std::vector<std::string> names;
    // A store that no request has made yet counts as empty; directory_iterator would throw on a
    // missing folder.
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name != kCountsFile && name != kCountsLockFile) names.push_back(std::move(name));
    }
    // The order of a directory listing is unspecified. Sorted, the files of one upload come as
    // .info, .lock, .part, which is what the ElementsAre expectations rely on.
    std::sort(names.begin(), names.end());
    return names;
}

// One answer of the extension, taken apart by Send so that a test can ask for header fields by
// name.
struct TusReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool redirected = false;
    std::string logData;  // what the extension left for the server's log and counters
    bool sessionEnded = false;  // the call went pending and ended its session itself

    std::string operator[](const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string("<none>") : it->second;
    }
    bool Has(const std::string& name) const { return headers.count(name) > 0; }
};

using Headers = std::map<std::string, std::string>;

// Fixture of the tests below: SetUp switches the resumable uploads on, Send carries one request
// through the test server, and Create, Patch and Head build the usual requests on top of it.
// Store, Codes and Counter then look at what the request left on disk, in the access log and in
// the configuration.
class Resumable : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        UseConfig("");
    }
    // Injected failures are set through free functions and so outlive the fixture; one that was
    // not used up would otherwise hit the next test's calls.
    void TearDown() override { platform::seam::ClearFailures(); }

    // The text in extra follows the [Resumable] section, so it may add keys to it or open a
    // section again, as many tests do with [Security] or [Resumable]. Tests that make a certain
    // write fail pass trace = false, so that trace output does not shift which write is hit.
    void UseConfig(const std::string& extra, bool trace = true) {
        Configure(std::string(kNoProgress) + kUrls +
                      "[Security]\nFreeSpace=0\n[Resumable]\nEnable=yes\n" + extra,
                  trace);
    }

    // One request: method, path info (under the mount), header fields
    // ("Upload-Offset" becomes HTTP_UPLOAD_OFFSET), body.
    TusReply Send(TestServer& s, const std::string& method, const std::string& path,
                  const Headers& headers = {}, const std::string& body = "",
                  const std::string& query = "") {
        // Drops the header fields of the previous request on this server. Other variables stay,
        // and tests count on it: REMOTE_USER and REMOTE_ADDR, once set, hold for the requests that
        // follow. The loop has no step of its own because erase already returns the next entry.
        for (auto it = s.variables.begin(); it != s.variables.end();)
            it = it->first.starts_with("HTTP_") || it->first == "CONTENT_TYPE"
                     ? s.variables.erase(it)
                     : std::next(it);
        // Set before the given headers are applied, so that a test can replace the protocol
        // version or take it away with "<absent>".
        s.variables["HTTP_TUS_RESUMABLE"] = "1.0.0";
        for (const auto& [name, value] : headers) {
            // As in CGI, the content type has a variable without the HTTP_ prefix, so it bypasses
            // the name conversion and also the "<absent>" rule below.
            if (name == "Content-Type") {
                s.variables["CONTENT_TYPE"] = value;
                continue;
            }
            std::string variable = "HTTP_";
            for (char c : name)
                variable += c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
            if (value == "<absent>") {
                s.variables.erase(variable);
            } else {
                s.variables[variable] = value;
            }
        }
        // These four are written anew for each request. Settings such as available, pieceSize,
        // failReadAfter or lengthUnknown are left alone and stay in force until the test resets
        // them.
        s.method = method;
        s.pathInfo = path;
        s.query = query;
        s.body = body;
        const Reply r = s.Run();
        TusReply reply;
        reply.status = int(r.status);
        reply.body = r.body;
        reply.redirected = r.redirect.has_value();
        reply.logData = r.logData;
        reply.sessionEnded = r.sessionEnded;
        // Each line is split at its first colon, so a value that is a URL stays whole; lines
        // without a colon are skipped. Names go to lower case to make the lookup independent of
        // how the extension spells them. If a name came twice, the later value would win.
        for (const std::string& line : Lines(r.header)) {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
            while (!value.empty() && (value.back() == '\r')) value.pop_back();
            reply.headers[name] = value;
        }
        return reply;
    }
    // Sends through the fixture's own server. The overload that takes a server is for tests in
    // which two requests run at the same time, each on its own TestServer.
    TusReply Send(const std::string& method, const std::string& path, const Headers& headers = {},
                  const std::string& body = "", const std::string& query = "") {
        return Send(server, method, path, headers, body, query);
    }

    // The pairs in more are appended as they are, so the text must begin with a comma, as in
    // ",flag" for a key without a value.
    static std::string Metadata(const std::string& filename, const std::string& more = "") {
        return "filename " + Base64(filename) + more;
    }

    // Creates an upload and returns its id (the last path piece of Location).
    std::string Create(uint64_t length, const std::string& metadata = Metadata("report.pdf"),
                       const std::string& query = "") {
        const TusReply r = Send(
            "POST", "/files/",
            {{"Upload-Length", std::to_string(length)}, {"Upload-Metadata", metadata}}, "", query);
        EXPECT_EQ(r.status, 201) << r.body;
        // The store's first sweep, which the request asked for, is over
        // before the test goes on: its writes never meet a test's seam.
        seam::WaitUntilSweepsDone();
        const std::string location = r["location"];
        EXPECT_TRUE(location.starts_with("/scripts/upload.dll/files/")) << location;
        return location.substr(location.rfind('/') + 1);
    }

    // Sends one piece at the given offset. The headers in extra take precedence, because emplace
    // leaves an entry that is already there: a test can pass its own Upload-Offset or
    // Content-Type.
    TusReply Patch(const std::string& id, uint64_t offset, const std::string& bytes,
                   Headers extra = {}) {
        extra.emplace("Upload-Offset", std::to_string(offset));
        extra.emplace("Content-Type", "application/offset+octet-stream");
        return Send("PATCH", "/files/" + id, extra, bytes);
    }
    TusReply Head(const std::string& id) { return Send("HEAD", "/files/" + id); }

    std::string Store() const { return target + "/.resumable"; }
    // The code of each access log line, in the order logged. A line with fewer than four fields is
    // returned whole, so an unexpected line shows up in the failed comparison instead of
    // vanishing. A file name holding " - " would shift the fields.
    std::vector<std::string> Codes() const {
        std::vector<std::string> codes;
        for (const std::string& line : AccessLines()) {
            // "id - host - file - code - message"
            std::vector<std::string> fields;
            std::size_t at = 0;
            // Steps over the three characters of the separator each time; the text after the last
            // separator is added below the loop.
            for (std::size_t next; (next = line.find(" - ", at)) != std::string::npos;
                 at = next + 3)
                fields.push_back(line.substr(at, next - at));
            fields.push_back(line.substr(at));
            codes.push_back(fields.size() > 3 ? fields[3] : line);
        }
        return codes;
    }
    // Reads the number back from the configuration file, where the extension keeps the last one it
    // took. The 8 is the length of "Counter="; without such a key the result is empty.
    std::string Counter() const {
        const std::string ini = ReadFile(config / "upload.ini");
        const std::size_t at = ini.find("Counter=");
        return at == std::string::npos ? "" : ini.substr(at + 8, ini.find('\n', at) - at - 8);
    }
};

TEST_F(Resumable, OptionsTellsTheVersionTheExtensionsAndTheSizeLimit) {
    UseConfig("[Security]\nMaxsize=1000\n");
    // Asked without Tus-Resumable on purpose: OPTIONS is answered all the same, while a PATCH
    // without it gets 412, as a later test checks.
    const TusReply r = Send("OPTIONS", "/files/", {{"Tus-Resumable", "<absent>"}});
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r["tus-resumable"], "1.0.0");
    EXPECT_EQ(r["tus-version"], "1.0.0");
    EXPECT_EQ(r["tus-extension"], "creation,creation-with-upload,expiration,checksum,termination,concatenation,creation-defer-length");
    EXPECT_EQ(r["tus-checksum-algorithm"], "sha1,sha256,md5");
    // Maxsize refuses at equality: the largest upload is one byte less.
    EXPECT_EQ(r["tus-max-size"], "999");
    EXPECT_THAT(Codes(), IsEmpty());
}

TEST_F(Resumable, SwitchedOffTheFilesPathStaysAFormUpload) {
    Configure(std::string(kNoProgress) + kUrls + "[Security]\nFreeSpace=0\n");
    // This object supplies the boundary, and the body is built on a copy of it, so that the
    // boundary named in CONTENT_TYPE is the one that separates the parts.
    const Multipart form;
    server.variables["CONTENT_TYPE"] = "multipart/form-data; boundary=" + form.boundary();
    server.method = "POST";
    server.pathInfo = "/files/";
    server.body = Multipart(form).File("f", "a.txt", "hello").Body();
    const Reply r = server.Run();
    ASSERT_TRUE(r.redirect);
    EXPECT_EQ(*r.redirect, "http://o/ok");
    EXPECT_EQ(ReadFile(target + "/a.txt"), "hello");
    EXPECT_FALSE(fs::exists(Store()));
}

TEST_F(Resumable, AnUploadInPiecesEndsLikeAFormUploadOfThatFile) {
    UseConfig("[Quaxel]\nPrefixFiles=yes\n[Internal]\nCounter=41\n");
    // The query given at creation is kept with the upload and filled in at its end: each !QXL_
    // name is replaced by its value, and the metadata pairs other than the file name are added
    // behind it. The key "flag", sent without a value, comes out as "flag=".
    const std::string id = Create(
        11, Metadata("hello.txt", ",comment " + Base64("two words") + ",flag"),
        "s=!QXL_UPLOAD_STATUS&f=!QXL_LOCAL_FILENAME&n=!QXL_REMOTE_FILENAME&id=!QXL_UPLOAD_ID");
    EXPECT_EQ(Counter(), "41") << "no number is taken before the file is stored";

    TusReply r = Patch(id, 0, "hello");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r["upload-offset"], "5");
    EXPECT_TRUE(r.Has("upload-expires"));
    // The Quaxel-* fields tell the result of a whole upload, so an answer to a piece that leaves
    // the upload unfinished has none.
    EXPECT_FALSE(r.Has("quaxel-status"));

    r = Head(id);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r["upload-offset"], "5");
    EXPECT_EQ(r["upload-length"], "11");
    EXPECT_EQ(r["cache-control"], "no-store");
    EXPECT_EQ(r["upload-metadata"],
              Metadata("hello.txt", ",comment " + Base64("two words") + ",flag"));
    EXPECT_EQ(r.body, "");

    r = Patch(id, 5, " world");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r["upload-offset"], "11");
    EXPECT_EQ(r["quaxel-status"], "200");
    EXPECT_EQ(r["quaxel-message"], "Successful upload");
    // The counter stood at 41, so this file takes 42, and the prefix becomes "upl42-".
    EXPECT_EQ(r["quaxel-stored-name"], "upl42-hello.txt");
    // The id is made up at run time and differs from the id in the upload's address. It is read
    // from the answer once and then looked for in the result URL and in the log.
    const std::string uploadId = r["quaxel-upload-id"];
    EXPECT_EQ(uploadId.size(), 10u);
    EXPECT_EQ(r["quaxel-result-url"], "http://o/ok?s=200&f=" + target +
                                          "/upl42-hello.txt&n=hello.txt&id=" + uploadId +
                                          "&comment=two%20words&flag=");
    EXPECT_EQ(ReadFile(target + "/upl42-hello.txt"), "hello world");
    EXPECT_EQ(Counter(), "42");
    ASSERT_THAT(AccessLines(), ElementsAre(uploadId + " - 127.0.0.1 - " + target +
                                           "/upl42-hello.txt - 200 - Successful upload"));

    // A client that lost that answer hears it again, and nothing runs twice.
    r = Head(id);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r["upload-offset"], "11");
    EXPECT_EQ(r["quaxel-status"], "200");
    EXPECT_EQ(r["quaxel-stored-name"], "upl42-hello.txt");
    // An empty piece at the final offset of a finished upload is the same request a client would
    // repeat. The single log line and the unchanged counter below prove that the completion did
    // not run again.
    r = Patch(id, 11, "");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r["quaxel-status"], "200");
    EXPECT_EQ(AccessLines().size(), 1u);
    EXPECT_EQ(Counter(), "42");
    // The bytes moved into place: the store keeps only the record and its lock.
    EXPECT_THAT(Files(Store()), ElementsAre(id + ".info", id + ".lock"));
}

TEST_F(Resumable, AClientThatPrefersJsonGetsTheFormUploadsJsonAnswer) {
    const std::string id = Create(3, Metadata("a.txt", ",note " + Base64("hi")));
    const TusReply r = Patch(id, 0, "abc", {{"Accept", "application/json"}});
    // 200 here, where the same piece without the Accept field gets 204, because a 204 answer
    // cannot have a body.
    EXPECT_EQ(r.status, 200);
    const json answer = json::parse(r.body);
    EXPECT_EQ(answer["code"], "200");
    EXPECT_EQ(answer["upload_id"], r["quaxel-upload-id"]);
    // Compared as parsed JSON, so neither spacing nor the order of the keys matters. The field
    // name is "filename", the metadata key that held the name, in the place of a form field's
    // name.
    EXPECT_EQ(answer["files"],
              json::parse(R"([{"field":"filename","client_name":"a.txt","stored_name":"a.txt",
                                                  "size":3,"code":"200","message":"Successful upload"}])"));
    EXPECT_EQ(answer["fields"], json::parse(R"([{"name":"note","value":"hi"}])"));
}

TEST_F(Resumable, ACreationMayCarryTheFirstPieceOrTheWholeFile) {
    TusReply r = Send("POST", "/files/",
                      {{"Upload-Length", "6"},
                       {"Upload-Metadata", Metadata("part.bin")},
                       {"Content-Type", "application/offset+octet-stream"}},
                      "abc");
    // Three of six bytes came with the creation: the upload exists and is still open, so the
    // client goes on at offset 3.
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r["upload-offset"], "3");
    const std::string id = r["location"].substr(r["location"].rfind('/') + 1);
    EXPECT_EQ(Head(id)["upload-offset"], "3");

    r = Send("POST", "/files/",
             {{"Upload-Length", "4"},
              {"Upload-Metadata", Metadata("whole.bin")},
              {"Content-Type", "application/offset+octet-stream"}},
             "full");
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r["quaxel-status"], "200");
    EXPECT_EQ(ReadFile(target + "/whole.bin"), "full");

    // An empty file is complete once created.
    r = Send("POST", "/files/",
             {{"Upload-Length", "0"}, {"Upload-Metadata", Metadata("empty.txt")}});
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r["quaxel-status"], "200");
    EXPECT_TRUE(fs::exists(target + "/empty.txt"));
    // Two lines for whole.bin and empty.txt; the creation of part.bin, still open, is not logged.
    EXPECT_THAT(Codes(), ElementsAre("200", "200"));
}

// Offsets and lengths that do not fit: a clear status, and the upload as it was.
TEST_F(Resumable, PiecesThatDoNotFitAreRefusedAndChangeNothing) {
    const std::string id = Create(10);
    ASSERT_EQ(Patch(id, 0, "abcd").status, 204);
    struct Case {
        const char* name;
        Headers headers;
        std::string body;
        int status;
        const char* label;  // the catalogue row the server's log and counters see
    };
    // The upload holds 4 of its 10 bytes. An offset other than 4 is a conflict, even 11 with an
    // empty body; at offset 4 a body of ten bytes would end at 14, past the length. Values that
    // are not plain decimal digits within 64 bits are malformed (400) and are not compared at all.
    const Case cases[] = {
        {"offset behind", {{"Upload-Offset", "2"}}, "xy", 409, "tus-offset-mismatch"},
        {"offset ahead", {{"Upload-Offset", "6"}}, "xy", 409, "tus-offset-mismatch"},
        {"offset past the length", {{"Upload-Offset", "11"}}, "", 409, "tus-offset-mismatch"},
        {"body past the length",
         {{"Upload-Offset", "4"}},
         "0123456789",
         413,
         "tus-body-past-length"},
        {"negative offset", {{"Upload-Offset", "-4"}}, "xy", 400, "upload-offset-invalid"},
        {"offset with a sign", {{"Upload-Offset", "+4"}}, "xy", 400, "upload-offset-invalid"},
        {"offset beyond 64 bits",
         {{"Upload-Offset", "99999999999999999999"}},
         "xy",
         400,
         "upload-offset-invalid"},
        {"offset not a number", {{"Upload-Offset", "4 bytes"}}, "xy", 400, "upload-offset-invalid"},
        {"no offset", {{"Upload-Offset", "<absent>"}}, "xy", 400, "upload-offset-missing"},
        {"no piece type",
         {{"Upload-Offset", "4"}, {"Content-Type", "application/octet-stream"}},
         "xy",
         415,
         "tus-patch-type"},
        {"old protocol",
         {{"Upload-Offset", "4"}, {"Tus-Resumable", "0.2.2"}},
         "xy",
         412,
         "tus-version"},
        {"no protocol",
         {{"Upload-Offset", "4"}, {"Tus-Resumable", "<absent>"}},
         "xy",
         412,
         "tus-version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Headers headers = c.headers;
        // emplace keeps a Content-Type that the case brings itself, which is how "no piece type"
        // sends the wrong one.
        headers.emplace("Content-Type", "application/offset+octet-stream");
        const TusReply r = Send("PATCH", "/files/" + id, headers, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.logData, c.label);
        // The conflict answer tells the offset the store has, so a client can go on from there
        // without a HEAD of its own.
        if (c.status == 409) EXPECT_EQ(r["upload-offset"], "4");
        if (c.status == 412) EXPECT_EQ(r["tus-version"], "1.0.0");
        EXPECT_EQ(Head(id)["upload-offset"], "4");
        // The data file is looked at as well as the offset: a refused piece must not leave bytes
        // behind the recorded offset.
        EXPECT_EQ(ReadFile(Store() + "/" + id + ".part"), "abcd");
    }
    EXPECT_THAT(Codes(), IsEmpty());
    // After all the refusals the same upload still takes its rest and is stored whole.
    EXPECT_EQ(Patch(id, 4, "efghij").status, 204);
    EXPECT_EQ(ReadFile(target + "/report.pdf"), "abcdefghij");
}

TEST_F(Resumable, TheRulesOfAFormUploadAreJudgedAtCreation) {
    struct Case {
        const char* name;
        std::string ini;
        std::string length;
        std::string metadata;
        int status;
        std::vector<std::string> codes;
    };
    // Each refusal has an HTTP status for the client and the code a form upload would log: 413
    // with 600 for the size, 507 with 605 for the space, 415 with 975 for the type, 400 with 960
    // for the name. 5000000000 lies above 2^32 and must not be cut to 32 bits; 9223372036854775807
    // is 2^63 - 1. Base64 lets the name with the escape byte reach the extension intact.
    const Case cases[] = {
        {"at Maxsize", "[Security]\nMaxsize=1000\n", "1000", Metadata("a.txt"), 413, {"600"}},
        {"below Maxsize", "[Security]\nMaxsize=1000\n", "999", Metadata("a.txt"), 201, {}},
        {"beyond 4 GiB under Maxsize",
         "[Security]\nMaxsize=1000\n",
         "5000000000",
         Metadata("a.txt"),
         413,
         {"600"}},
        {"no room for it",
         "[Security]\nFreeSpace=-1\n",
         "9223372036854775807",
         Metadata("a.txt"),
         507,
         {"605"}},
        {"refused type", "[Security]\nRejectExt=.EXE\n", "10", Metadata("setup.exe"), 415, {"975"}},
        {"type not admitted",
         "[Security]\nAcceptExt=.PDF\n",
         "10",
         Metadata("a.txt"),
         415,
         {"975"}},
        {"server file", "", "10", Metadata(".htaccess"), 415, {"975"}},
        {"no name", "", "10", "comment " + Base64("x"), 400, {"960"}},
        {"name with a control byte", "", "10", Metadata("a\x1b[2J.txt"), 400, {"960"}},
        {"dot dot", "", "10", Metadata(".."), 400, {"960"}},
        {"name from Uppy", "", "10", "name " + Base64("u.txt"), 201, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseConfig(c.ini);
        // Each case starts with an empty log, so that Codes() holds this case's line alone. The
        // store is not emptied; the total below the loop builds on that.
        std::remove((work / "access.log").c_str());
        const TusReply r =
            Send("POST", "/files/", {{"Upload-Length", c.length}, {"Upload-Metadata", c.metadata}});
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(Codes(), c.codes);
        if (!c.codes.empty()) {
            EXPECT_EQ(r["quaxel-status"], c.codes[0]);
            EXPECT_FALSE(r.Has("location"));
            // The server's log and counters see the code, as for a form.
            EXPECT_THAT(r.logData, testing::MatchesRegex(c.codes[0] + "( upload=[0-9]+)?"));
        } else {
            EXPECT_EQ(r.logData, "");
        }
    }
    // Only the admitted ones made a store entry.
    EXPECT_EQ(Files(Store()).size(), 2u * 3u);
}

TEST_F(Resumable, AFileRefusedAtCreationUsesUpItsNumberAsAFormsPartWould) {
    UseConfig("[Quaxel]\nPrefixFiles=yes\n[Security]\nRejectExt=.EXE\n[Internal]\nCounter=7\n");
    const TusReply r = Send("POST", "/files/",
                            {{"Upload-Length", "10"}, {"Upload-Metadata", Metadata("setup.exe")}});
    EXPECT_EQ(r.status, 415);
    // Though nothing is stored, the refused file takes number 8, and the log names it with that
    // number, "upl8-setup.exe". An accepted creation takes its number later, when the file is
    // stored.
    EXPECT_EQ(Counter(), "8");
    ASSERT_EQ(AccessLines().size(), 1u);
    EXPECT_THAT(AccessLines()[0],
                HasSubstr(" - " + target + "/upl8-setup.exe - 975 - File extension rejected"));
}

TEST_F(Resumable, MalformedCreationsAreRefusedWithoutALogLine) {
    struct Case {
        const char* name;
        Headers headers;
        std::string body;
        int status;
        const char* label;
    };
    // 18446744073709551616 is 2^64, one more than 64 bits hold. The overlong note is 20000
    // characters, a multiple of four and thus well-formed Base64, so that its length is the reason
    // for the refusal and not its form. The concatenation cases name a path that is no upload, and
    // no upload at all.
    const Case cases[] = {
        {"no length", {{"Upload-Metadata", Metadata("a.txt")}}, "", 400, "tus-length-missing"},
        {"deferred length that is not 1",
         {{"Upload-Defer-Length", "2"}, {"Upload-Metadata", Metadata("a.txt")}},
         "",
         400,
         "tus-defer-length-invalid"},
        {"negative length",
         {{"Upload-Length", "-1"}, {"Upload-Metadata", Metadata("a.txt")}},
         "",
         400,
         "tus-length-invalid"},
        {"length beyond 64 bits",
         {{"Upload-Length", "18446744073709551616"}, {"Upload-Metadata", Metadata("a.txt")}},
         "",
         400,
         "tus-length-invalid"},
        {"metadata not base64",
         {{"Upload-Length", "3"}, {"Upload-Metadata", "filename a.txt"}},
         "",
         400,
         "upload-metadata-invalid"},
        {"metadata key twice",
         {{"Upload-Length", "3"}, {"Upload-Metadata", Metadata("a.txt") + "," + Metadata("b.txt")}},
         "",
         400,
         "upload-metadata-invalid"},
        {"metadata empty pair",
         {{"Upload-Length", "3"}, {"Upload-Metadata", Metadata("a.txt") + ",,x"}},
         "",
         400,
         "upload-metadata-invalid"},
        {"metadata longer than a form's fields",
         {{"Upload-Length", "3"},
          {"Upload-Metadata", Metadata("a.txt") + ",note " + std::string(20000, 'A')}},
         "",
         400,
         "upload-metadata-too-long"},
        {"concatenation of something else",
         {{"Upload-Concat", "final;/upload/files/../../config"},
          {"Upload-Metadata", Metadata("a.txt")}},
         "",
         400,
         "tus-concat-not-an-upload"},
        {"concatenation of nothing",
         {{"Upload-Concat", "final;"}, {"Upload-Metadata", Metadata("a.txt")}},
         "",
         400,
         "tus-concat-invalid"},
        {"data of another type",
         {{"Upload-Length", "3"},
          {"Upload-Metadata", Metadata("a.txt")},
          {"Content-Type", "text/plain"}},
         "abc",
         415,
         "tus-creation-type"},
        {"more data than the length",
         {{"Upload-Length", "2"},
          {"Upload-Metadata", Metadata("a.txt")},
          {"Content-Type", "application/offset+octet-stream"}},
         "abc",
         413,
         "tus-body-over-length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TusReply r = Send("POST", "/files/", c.headers, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        // Many of these share status 400, so the label is what shows that the intended rule
        // refused the request and not an earlier one.
        EXPECT_EQ(r.logData, c.label);
    }
    EXPECT_THAT(Codes(), IsEmpty());
    // Nothing may be left in the store, not even by the last cases, which are refused for the data
    // that came with an otherwise valid creation.
    EXPECT_THAT(Files(Store()), IsEmpty());
    EXPECT_THAT(Files(target), ElementsAre());
}

TEST_F(Resumable, IdsThatAreNotTheStoresAreNotFound) {
    const std::string id = Create(4);
    // The store lies in a folder right under the target, so "../secret.txt" joined to the store's
    // path would name exactly this file.
    WriteFile(target + "/secret.txt", "x");
    // Each path breaks the form of an id in one way: a character short or long, capital letters,
    // letters that are no hex digits, a further path piece, or a parent folder written plainly or
    // percent-encoded. DELETE is sent too, so a path taken at its word would cost the file checked
    // at the end.
    const std::vector<std::string> paths = {"/files/" + id.substr(1),
                                            "/files/" + id + "0",
                                            "/files/" + std::string(32, 'A'),
                                            "/files/../secret.txt",
                                            "/files/" + id + "/x",
                                            "/files/%2e%2e",
                                            "/files/..",
                                            "/files/" + std::string(32, 'g')};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Send("HEAD", path).status, 404);
        EXPECT_EQ(Send("DELETE", path).status, 404);
        EXPECT_EQ(
            Send("PATCH", path,
                 {{"Upload-Offset", "0"}, {"Content-Type", "application/offset+octet-stream"}}, "x")
                .status,
            404);
    }
    EXPECT_EQ(ReadFile(target + "/secret.txt"), "x");
    EXPECT_EQ(Head(id).status, 200);
}

TEST_F(Resumable, MethodsOutsideTheProtocolAreNotAllowed) {
    const std::string id = Create(4);
    // Allow depends on the path: an upload's own address and the address where uploads are created
    // admit different methods, and the two requests here check one each.
    TusReply r = Send("GET", "/files/" + id);
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r["allow"], "OPTIONS, HEAD, PATCH, DELETE");
    r = Send("PATCH", "/files/");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(r["allow"], "OPTIONS, POST");
}

TEST_F(Resumable, AMethodOverrideStandsForTheMethod) {
    const std::string id = Create(3);
    TusReply r = Send("POST", "/files/" + id,
                      {{"X-HTTP-Method-Override", "PATCH"},
                       {"Upload-Offset", "0"},
                       {"Content-Type", "application/offset+octet-stream"}},
                      "abc");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r["quaxel-status"], "200");
    // The second upload gets another name because report.pdf was stored just before.
    const std::string other = Create(3, Metadata("b.txt"));
    r = Send("POST", "/files/" + other, {{"X-HTTP-Method-Override", "DELETE"}});
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(Head(other).status, 404);
}

// A method a front lets through (GET, HEAD, OPTIONS) or one it forbids is
// never turned into another: only a POST takes the override.
TEST_F(Resumable, AMethodOverrideCountsOnPostOnly) {
    const std::string id = Create(3);
    // A complete and valid piece apart from the method, so the refusal of PUT below can come from
    // the method alone.
    const Headers piece = {{"X-HTTP-Method-Override", "PATCH"},
                           {"Upload-Offset", "0"},
                           {"Content-Type", "application/offset+octet-stream"}};
    struct Case {
        const char* method;
        Headers headers;
        std::string body;
        int status;
    };
    // A DELETE obeyed in one of the first cases would make those after it fail with 404. The last
    // one sends a real PATCH with one byte: 204 fits either method, and the offset of 1 checked
    // after the loop shows which was carried out.
    const Case cases[] = {
        {"GET", {{"X-HTTP-Method-Override", "DELETE"}}, "", 405},
        {"HEAD", {{"X-HTTP-Method-Override", "DELETE"}}, "", 200},
        {"OPTIONS", {{"X-HTTP-Method-Override", "DELETE"}}, "", 204},
        {"PUT", piece, "abc", 405},
        {"PATCH", {{"X-HTTP-Method-Override", "DELETE"},
                   {"Upload-Offset", "0"},
                   {"Content-Type", "application/offset+octet-stream"}},
         "a", 204},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(Send(c.method, "/files/" + id, c.headers, c.body).status, c.status);
    }
    // The upload is still there, with what the real PATCH sent.
    const TusReply head = Head(id);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head["upload-offset"], "1");
}

// Created by a signed-in user, an upload answers that user alone: another
// user, or nobody, is refused (403) whatever the method, and changes
// nothing. One created without a login is anyone's who has its address.
TEST_F(Resumable, AnUploadOfASignedInUserIsThatUsersAlone) {
    // Send does not clear this variable, so the requests that follow are anna's until the test
    // changes it.
    server.variables["REMOTE_USER"] = "anna";
    const std::string id = Create(6);
    ASSERT_EQ(Patch(id, 0, "abc").status, 204);
    // "Anna" shows that user names are compared with their case; the empty string stands for a
    // request without a login, for which the variable is removed altogether.
    for (const char* other : {"bob", "Anna", ""}) {
        SCOPED_TRACE(other);
        if (*other != '\0') {
            server.variables["REMOTE_USER"] = other;
        } else {
            server.variables.erase("REMOTE_USER");
        }
        EXPECT_EQ(Head(id).status, 403);
        EXPECT_EQ(Patch(id, 3, "def").status, 403);
        EXPECT_EQ(Send("POST", "/files/" + id,
                       {{"X-HTTP-Method-Override", "PATCH"},
                        {"Upload-Offset", "3"},
                        {"Content-Type", "application/offset+octet-stream"}},
                       "def")
                      .status,
                  403);
        EXPECT_EQ(Send("DELETE", "/files/" + id).status, 403);
    }
    // None of the refused pieces, direct or through the override, may have reached the data file.
    EXPECT_EQ(ReadFile(Store() + "/" + id + ".part"), "abc");
    server.variables["REMOTE_USER"] = "anna";
    EXPECT_EQ(Head(id)["upload-offset"], "3");
    const TusReply done = Patch(id, 3, "def");
    EXPECT_EQ(done.status, 204);
    EXPECT_EQ(done["quaxel-status"], "200");
    EXPECT_EQ(ReadFile(target + "/report.pdf"), "abcdef");
    // The result too is hers.
    server.variables["REMOTE_USER"] = "bob";
    EXPECT_EQ(Head(id).status, 403);
    EXPECT_FALSE(Head(id).Has("quaxel-status"));
    server.variables["REMOTE_USER"] = "anna";
    EXPECT_EQ(Head(id)["quaxel-status"], "200");

    server.variables.erase("REMOTE_USER");
    // Created while REMOTE_USER is not set, so the upload has no owner and bob may finish it.
    const std::string open = Create(1, Metadata("open.txt"));
    server.variables["REMOTE_USER"] = "bob";
    EXPECT_EQ(Patch(open, 0, "x").status, 204);
    EXPECT_THAT(Codes(), ElementsAre("200", "200"));
}

// A digest that does not fit the header's room is refused, not passed over
// (the piece would be kept unverified): at 1,023 bytes it is judged, beyond
// it refused with 400, and a creation carrying it makes no upload.
TEST_F(Resumable, AnUploadChecksumTooLongIsRefused) {
    const std::string id = Create(3);
    const std::string fits = "sha256 " + std::string(1016, 'A');     // 1,023 bytes
    const std::string beyond = "sha256 " + std::string(1020, 'A');  // 1,027 bytes
    // 460 is the answer for a digest that does not match, so the long value was read whole and
    // compared. Both runs of 'A' have a length divisible by four, so their form gives no cause for
    // refusal.
    EXPECT_EQ(Patch(id, 0, "abc", {{"Upload-Checksum", fits}}).status, 460);
    TusReply r = Patch(id, 0, "abc", {{"Upload-Checksum", beyond}});
    EXPECT_EQ(r.status, 400);
    EXPECT_THAT(r.body, HasSubstr("Upload-Checksum"));
    EXPECT_EQ(Head(id)["upload-offset"], "0");
    EXPECT_EQ(ReadFile(Store() + "/" + id + ".part"), "");
    // The first upload's files are there already, so the check is that the count stays the same
    // and not that the store is empty.
    const std::size_t entries = Files(Store()).size();
    r = Send("POST", "/files/",
             {{"Upload-Length", "3"},
              {"Upload-Metadata", Metadata("b.txt")},
              {"Content-Type", "application/offset+octet-stream"},
              {"Upload-Checksum", beyond}},
             "abc");
    EXPECT_EQ(r.status, 400);
    EXPECT_FALSE(r.Has("location"));
    EXPECT_EQ(Files(Store()).size(), entries);
    EXPECT_THAT(Codes(), IsEmpty());
}

// A name that cannot be stored under the target (too long for a local
// name, with the number it would take) is refused at creation, as a form's
// part of that name would be, not after its last byte.
TEST_F(Resumable, ANameTooLongToStoreIsRefusedAtCreation) {
    // The longest local name: 127 bytes, the target directory and "/" included.
    const std::size_t room = 127 - target.size() - 1;
    struct Case {
        const char* name;
        std::string ini;
        std::string filename;
        int status;
        std::vector<std::string> codes;
    };
    // ".txt" takes 4 bytes, so room - 4 letters fill the space exactly and one more is too many.
    // The counter at 99 makes the next number 100, whose prefix "upl100-" takes 7 more: 7 + (room
    // - 11) + 4 = room. The number has to be foreseen at creation, since it is taken only when the
    // file is stored.
    const Case cases[] = {
        {"fits", "", std::string(room - 4, 'n') + ".txt", 201, {}},
        {"a byte too long", "", std::string(room - 3, 'n') + ".txt", 400, {"960"}},
        // "upl100-" comes in front with the numbers on.
        {"fits with its number", "[Quaxel]\nPrefixFiles=yes\n[Internal]\nCounter=99\n",
         std::string(room - 11, 'n') + ".txt", 201, {}},
        {"too long with its number", "[Quaxel]\nPrefixFiles=yes\n[Internal]\nCounter=99\n",
         std::string(room - 10, 'n') + ".txt", 400, {"960"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseConfig(c.ini);
        std::remove((work / "access.log").c_str());
        const TusReply r = Send(
            "POST", "/files/", {{"Upload-Length", "1"}, {"Upload-Metadata", Metadata(c.filename)}});
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.Has("location"), c.status == 201);
        EXPECT_EQ(Codes(), c.codes);
        if (c.status != 201) continue;
        // What was admitted is stored under its name.
        const std::string id = r["location"].substr(r["location"].rfind('/') + 1);
        const TusReply done = Patch(id, 0, "x");
        EXPECT_EQ(done["quaxel-status"], "200");
        // The stored name, the directory and the slash together use the whole 127 bytes, which
        // proves that the admitted cases sit right at the limit.
        EXPECT_EQ(done["quaxel-stored-name"].size() + target.size() + 1, 127u);
    }
}

TEST_F(Resumable, APieceWithAChecksumIsKeptOnlyWhenItMatches) {
    const std::string id = Create(6);
    const std::string abc = Hex(Sha256::HexOf("abc"));
    TusReply r = Patch(id, 0, "abc", {{"Upload-Checksum", "sha256 " + Base64(abc)}});
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r["upload-offset"], "3");

    // The digest of "abc" sent with "def": well-formed, but wrong for these bytes, so the piece is
    // dropped and the offset stays at 3.
    r = Patch(id, 3, "def", {{"Upload-Checksum", "sha256 " + Base64(abc)}});
    EXPECT_EQ(r.status, 460);
    EXPECT_EQ(r["upload-offset"], "3");
    EXPECT_EQ(ReadFile(Store() + "/" + id + ".part"), "abc");
    // These three fail before any comparison and get 400 instead of 460: an algorithm that is not
    // offered, a digest that is not Base64, and an algorithm without a digest.
    EXPECT_EQ(Patch(id, 3, "def", {{"Upload-Checksum", "crc32 AAAAAA=="}}).status, 400);
    EXPECT_EQ(Patch(id, 3, "def", {{"Upload-Checksum", "sha256 not*base64"}}).status, 400);
    EXPECT_EQ(Patch(id, 3, "def", {{"Upload-Checksum", "sha256"}}).status, 400);
    // md5("def") and sha1("def"), as a client computes them.
    EXPECT_EQ(Patch(id, 3, "d",
                    {{"Upload-Checksum", "md5 " + Base64(Hex("8277e0910d750195b448797616e091ad"))}})
                  .status,
              204);
    EXPECT_EQ(Patch(id, 4, "ef",
                    {{"Upload-Checksum",
                      "SHA1 " + Base64(Hex("f822051471957b7bbebb8ab088fe9bd6d14f4261"))}})
                  .status,
              204);
    EXPECT_EQ(ReadFile(target + "/report.pdf"), "abcdef");
    EXPECT_THAT(Codes(), ElementsAre("200"));
}

TEST_F(Resumable, ABodyThatBreaksOffKeepsWhatArrived) {
    const std::string id = Create(10);
    // Two bytes come with the request and two more with the first read, then reading fails: 4 of
    // the 10 bytes arrived, and without a checksum they are kept.
    server.failReadAfter = 4;
    server.available = 2;
    server.pieceSize = 2;
    TusReply r = Patch(id, 0, "0123456789");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r["upload-offset"], "4");
    server.failReadAfter.reset();
    server.available.reset();
    EXPECT_EQ(Head(id)["upload-offset"], "4");

    // With a checksum the broken piece is not kept at all.
    server.failReadAfter = 3;
    server.available = 1;
    r = Patch(id, 4, "456789",
              {{"Upload-Checksum", "sha256 " + Base64(Hex(Sha256::HexOf("456789")))}});
    EXPECT_EQ(r["upload-offset"], "4");
    server.failReadAfter.reset();
    server.available.reset();
    server.pieceSize = 0;
    EXPECT_EQ(Patch(id, 4, "456789").status, 204);
    EXPECT_EQ(ReadFile(target + "/report.pdf"), "0123456789");
    EXPECT_THAT(Codes(), ElementsAre("200"));
}

// A server that reads asynchronously gets the piece's body through its
// completions, the call pending until its session ends; the pieces end as
// they do through ReadClient: kept whole, cut short keeping the whole
// blocks, refused by their checksum, and the last one completing the upload.
TEST_F(Resumable, PiecesReadThroughCompletionsEndAsThroughReadClient) {
    // The same steps run once for each way of reading and must give the same answers; sessionEnded
    // alone differs, being true when the call went pending. Each round uses a file name of its
    // own, as both files end up in the target.
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous reads" : "ReadClient");
        server.offersAsyncReads = async;
        const std::string id = Create(12, Metadata(async ? "async.bin" : "sync.bin"));
        server.available = 2;
        server.pieceSize = 2;
        TusReply r = Patch(id, 0, "0123");
        EXPECT_EQ(r.status, 204);
        EXPECT_EQ(r["upload-offset"], "4");
        EXPECT_EQ(r.sessionEnded, async);

        // The piece starts at offset 4 and breaks off after two bytes, which gives the 6 expected
        // below.
        server.failReadAfter = 2;
        r = Patch(id, 4, "456789");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r["upload-offset"], "6");
        EXPECT_EQ(r.sessionEnded, async);
        server.failReadAfter.reset();

        // The digest is that of "abcd" while the bytes are "6789": the data has already gone
        // through the reads when it is refused, and the data file must be back at six bytes.
        r = Patch(id, 6, "6789",
                  {{"Upload-Checksum", "sha256 " + Base64(Hex(Sha256::HexOf("abcd")))}});
        EXPECT_EQ(r.status, 460);
        EXPECT_EQ(r["upload-offset"], "6");
        EXPECT_EQ(ReadFile(Store() + "/" + id + ".part"), "012345");

        r = Patch(id, 6, "6789ab");
        EXPECT_EQ(r.status, 204);
        EXPECT_EQ(r["quaxel-status"], "200");
        EXPECT_EQ(r.sessionEnded, async);
        EXPECT_EQ(ReadFile(target + (async ? "/async.bin" : "/sync.bin")), "0123456789ab");
        // Both settings belong to the server and would otherwise apply to the next round's
        // creation.
        server.available.reset();
        server.pieceSize = 0;
    }
    EXPECT_THAT(Codes(), ElementsAre("200", "200"));
}

// A piece without a length (chunked) is read to its end and held to the
// upload's bounds as it comes; an upload that is not there is refused before
// a byte of it is read.
TEST_F(Resumable, APieceWithoutALengthIsHeldToItsUploadAsItComes) {
    UseConfig("[Resumable]\nMaxChunk=6\n");
    server.lengthUnknown = true;
    server.available = 2;
    server.pieceSize = 2;
    // An id in the proper form that no upload has. The count of read calls shows that the refusal
    // came before the body was touched.
    TusReply r = Patch(std::string(32, '0'), 0, "0123456789");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(server.reply().readCalls, 0);

    // The length is made known again for the creation, which has no body, and unknown once more
    // for the pieces.
    server.lengthUnknown = false;
    const std::string id = Create(10);
    server.lengthUnknown = true;
    // The rows build on each other. Seven bytes exceed MaxChunk=6, six are just allowed; from
    // offset 6 five bytes would end at 11, past the length of 10, and four end the upload. Each
    // refusal must leave the offset where the row before it left it.
    const struct {
        const char* name;
        uint64_t offset;
        const char* bytes;
        int status;
        const char* offsetAfter;
    } pieces[] = {
        {"past MaxChunk: none of it kept", 0, "0123456", 413, "0"},
        {"within the bounds", 0, "012345", 204, "6"},
        {"past Upload-Length: none of it kept", 6, "6789x", 413, "6"},
        {"the last piece", 6, "6789", 204, "10"},
    };
    for (const auto& p : pieces) {
        SCOPED_TRACE(p.name);
        r = Patch(id, p.offset, p.bytes);
        EXPECT_EQ(r.status, p.status) << r.body;
        EXPECT_EQ(r["upload-offset"], p.offsetAfter);
        if (p.status == 413) EXPECT_LE(server.reply().readCalls, 4);  // stopped where it passed
    }
    EXPECT_EQ(ReadFile(target + "/report.pdf"), "0123456789");
    EXPECT_THAT(Codes(), ElementsAre("200"));

    // A creation with its data, without a length.
    r = Send("POST", "/files/",
             {{"Upload-Length", "3"}, {"Upload-Metadata", Metadata("c.txt")},
              {"Content-Type", "application/offset+octet-stream"}},
             "abc");
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(ReadFile(target + "/c.txt"), "abc");
}

TEST_F(Resumable, TheServersLogTellsOneRefusalFromAnotherOfTheSameStatus) {
    const std::string open = Create(10);
    ASSERT_EQ(Patch(open, 0, "abcd").logData, "");  // a piece taken refuses nothing
    const std::string done = Create(3);
    const TusReply last = Patch(done, 0, "xyz");
    ASSERT_EQ(last.status, 204);
    EXPECT_THAT(last.logData, testing::MatchesRegex("200 upload=[0-9]+"));
    struct Case {
        const char* name;
        std::string method, path;
        uint64_t offset;
        std::string body;
        int status;
        const char* label;
        const char* text;
    };
    // The offset is judged first for an open and a finished upload alike, but under different
    // labels. For the finished one, offset 0 is a conflict, and its true end, 3, with bytes to add
    // is too much data; the same offset with an empty body would repeat the result instead.
    const Case cases[] = {
        {"wrong offset", "PATCH", open, 2, "xy", 409, "tus-offset-mismatch",
         "Upload-Offset 2 is not the upload's offset 4\n"},
        {"finished upload", "PATCH", done, 0, "xy", 409, "tus-complete",
         "the upload is complete\n"},
        {"bytes for a finished upload", "PATCH", done, 3, "xy", 413, "tus-complete-body",
         "the upload is complete\n"},
        {"no such upload", "PATCH", std::string(32, '0'), 0, "xy", 404, "upload-not-found", ""},
        {"method of no upload", "GET", open, 0, "", 405, "tus-method-not-allowed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TusReply r = c.method == "PATCH" ? Patch(c.path, c.offset, c.body)
                                               : Send(c.method, "/files/" + c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.logData, c.label);
        EXPECT_EQ(r.body, c.text);
    }
    // The one line is that of the finished upload; refusals of the protocol go to the server's log
    // and not to the access log.
    EXPECT_THAT(Codes(), ElementsAre("200"));
}

TEST_F(Resumable, AnUploadWhoseDataFileCannotBeOpenedIsKeptForAnotherTry) {
    const std::string id = Create(10);
    ASSERT_EQ(Patch(id, 0, "abcd").status, 204);
    // A folder in the data file's place: it cannot be opened for writing.
    const std::string part = Store() + "/" + id + ".part";
    // The record stays in place, so the upload is still known with offset 4 and merely its data is
    // out of reach. Moving the file back is then all it takes to go on.
    fs::rename(part, part + ".away");
    fs::create_directory(part);
    const TusReply r = Patch(id, 4, "efghij");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.logData, "upload-data-not-opened");
    EXPECT_EQ(r.body, "the upload's data file cannot be opened; try again later\n");
    EXPECT_FALSE(r.Has("quaxel-status"));  // not the form spool's 930: nothing ended
    EXPECT_THAT(Codes(), IsEmpty());
    fs::remove(part);
    fs::rename(part + ".away", part);
    EXPECT_EQ(Head(id)["upload-offset"], "4");
    EXPECT_EQ(Patch(id, 4, "efghij").status, 204);
    EXPECT_EQ(ReadFile(target + "/report.pdf"), "abcdefghij");
}

TEST_F(Resumable, AFailedWriteKeepsTheWholeBlocksAndIsLogged) {
    UseConfig("", false);  // the only writes are then the piece's own
    const std::string id = Create(10);
    // Three bytes come with the request and form the first block, which is written; the next write
    // fails as on a full disk. Hence the offset of 3.
    server.available = 3;
    platform::seam::FailCall(platform::Call::Write, ENOSPC, 1, 1);
    TusReply r = Patch(id, 0, "0123456789");
    EXPECT_EQ(r.status, 507);
    EXPECT_EQ(r["quaxel-status"], "970");
    EXPECT_EQ(r["upload-offset"], "3");
    // The system's error number follows the 970 in the log as an entry of its own.
    EXPECT_THAT(Codes(), ElementsAre("970", std::to_string(ENOSPC)));
    server.available.reset();
    // The client goes on right after the block that was kept, and the upload ends as if nothing
    // had happened.
    EXPECT_EQ(Patch(id, 3, "3456789").status, 204);
    EXPECT_EQ(ReadFile(target + "/report.pdf"), "0123456789");
}

// A newer request for an upload whose piece is still being read (a client
// gone silent, its connection open) ends that piece's connection and goes
// on: the piece keeps what reached the file, nothing of the two is mixed.
TEST_F(Resumable, ANewerRequestEndsThePieceStillBeingRead) {
    struct Case {
        const char* newer;
        int status;
    };
    for (const Case& c : {Case{"PATCH", 409}, Case{"HEAD", 200}, Case{"DELETE", 204}}) {
        SCOPED_TRACE(c.newer);
        const std::string id = Create(8);
        // A server of its own for the slow request: Send works on the server it is given, so the
        // two threads share none of the request's variables.
        TestServer slow;
        slow.SetScript("/scripts/upload.dll");
        slow.available = 1;
        slow.pieceSize = 1;
        // One byte is there at once and seven more come one by one after 300 ms each, about two
        // seconds in all. The newer request goes out after 400 ms, when the first read is over and
        // the second is waiting. Shorter pauses would make the test depend on the machine's speed.
        slow.readPause = std::chrono::milliseconds(300);
        TusReply first;
        std::thread writer([&] {
            first = Send(slow, "PATCH", "/files/" + id,
                         {{"Upload-Offset", "0"}, {"Content-Type", "application/offset+octet-stream"}},
                         "AAAAAAAA");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // The newer PATCH starts at offset 0, but the ended piece has kept some bytes by then, so
        // a 409 with the true offset is the right answer and not a failure.
        const TusReply newer = std::string(c.newer) == "PATCH" ? Patch(id, 0, "BBBBBBBB")
                                                               : Send(c.newer, "/files/" + id);
        // The join comes before first is looked at, because the other thread writes it.
        writer.join();
        EXPECT_TRUE(slow.Closed());
        EXPECT_NE(first.status, 204);
        EXPECT_EQ(newer.status, c.status);
        if (std::string(c.newer) == "DELETE") {
            // The store is not expected to be empty: the finished uploads of earlier rounds still
            // have their records there. So only names that begin with this id count.
            for (const std::string& name : Files(Store())) EXPECT_NE(name.substr(0, id.size()), id);
            continue;
        }
        // What the ended piece kept is the upload's, and the offset told.
        const std::string kept = ReadFile(Store() + "/" + id + ".part");
        // At least the byte that came with the request and the one read before the newer request
        // arrived; fewer than eight, or the piece would have been finished and not ended.
        EXPECT_GE(kept.size(), 2u);
        EXPECT_LT(kept.size(), 8u);
        EXPECT_EQ(kept, std::string(kept.size(), 'A'));
        EXPECT_EQ(newer["upload-offset"], std::to_string(kept.size()));
        EXPECT_EQ(Patch(id, kept.size(), std::string(8 - kept.size(), 'B')).status, 204);
        EXPECT_EQ(ReadFile(target + "/report.pdf"), kept + std::string(8 - kept.size(), 'B'));
        // The next round uploads under the same name, which would be refused as already existing.
        fs::remove(target + "/report.pdf");
    }
}

// Only the upload's own user ends its hung piece: another user's request
// is refused as before and the piece goes on whole.
TEST_F(Resumable, AnotherUsersRequestNeverEndsAPiece) {
    server.variables["REMOTE_USER"] = "anna";
    const std::string id = Create(8);
    TestServer slow;
    slow.SetScript("/scripts/upload.dll");
    slow.variables["REMOTE_USER"] = "anna";
    slow.available = 1;
    slow.pieceSize = 1;
    // Seven reads of 150 ms keep the piece going for about a second, so bob's three requests, sent
    // after 300 ms, fall in the middle of it.
    slow.readPause = std::chrono::milliseconds(150);
    TusReply first;
    std::thread writer([&] {
        first = Send(slow, "PATCH", "/files/" + id,
                     {{"Upload-Offset", "0"}, {"Content-Type", "application/offset+octet-stream"}}, "AAAAAAAA");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.variables["REMOTE_USER"] = "bob";
    EXPECT_EQ(Head(id).status, 403);
    // The piece holds the upload at this moment, so bob's PATCH and DELETE hear that it is locked
    // (423); HEAD answers 403 even now. On an idle upload the earlier test gets 403 for all of
    // them.
    EXPECT_EQ(Patch(id, 0, "BBBBBBBB").status, 423);
    EXPECT_EQ(Send("DELETE", "/files/" + id).status, 423);
    writer.join();
    EXPECT_FALSE(slow.Closed());
    EXPECT_EQ(first.status, 204);
    EXPECT_EQ(first["quaxel-status"], "200");
    EXPECT_EQ(ReadFile(target + "/report.pdf"), "AAAAAAAA");
}

TEST_F(Resumable, TerminationRemovesTheUpload) {
    const std::string id = Create(10);
    ASSERT_EQ(Patch(id, 0, "abc").status, 204);
    EXPECT_EQ(Send("DELETE", "/files/" + id).status, 204);
    // A terminated upload leaves nothing, not even the record and lock that a finished one keeps,
    // and so its address is unknown from then on.
    EXPECT_THAT(Files(Store()), IsEmpty());
    EXPECT_EQ(Head(id).status, 404);
    EXPECT_EQ(Patch(id, 3, "def").status, 404);
    EXPECT_EQ(Send("DELETE", "/files/" + id).status, 404);
}

TEST_F(Resumable, AnExpiredUploadIsGone) {
    UseConfig("[Resumable]\nExpiry=3600\n");
    const std::string id = Create(10);
    const std::string stale = Create(10, Metadata("b.txt"));
    const std::string fresh = Create(10, Metadata("c.txt"));
    ASSERT_EQ(Patch(id, 0, "abc").status, 204);
    // Two hours ago, as far as the store can tell.
    for (const std::string& aged : {id, stale}) {
        const struct timeval past[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
        ASSERT_EQ(::utimes((Store() + "/" + aged + ".info").c_str(), past), 0);
    }
    // HEAD reports the expired upload without removing it, so the PATCH after it still gets 410
    // and is the one that clears it away.
    EXPECT_EQ(Head(id).status, 410);
    EXPECT_EQ(Patch(id, 3, "def").status, 410);
    EXPECT_EQ(Head(id).status, 404) << "the refused piece removed it";
    // An expired upload can still be terminated by its client, with the usual answer.
    EXPECT_EQ(Send("DELETE", "/files/" + stale).status, 204);
    EXPECT_EQ(Head(fresh).status, 200);
    EXPECT_THAT(Codes(), IsEmpty());
}

TEST_F(Resumable, ATargetOfThatNameIsNeverOverwritten) {
    WriteFile(target + "/report.pdf", "older");
    const std::string id = Create(5);
    const TusReply r = Patch(id, 0, "newer");
    // The existing name is noticed when the upload ends, not at creation, which was accepted
    // above. The refusal is a result like any other: it is recorded, logged once and told again by
    // HEAD, while the data file is dropped.
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r["quaxel-status"], "940");
    EXPECT_EQ(r["quaxel-message"], "Target file already exist");
    EXPECT_EQ(r["quaxel-result-url"], "http://v/violation");
    EXPECT_FALSE(r.Has("quaxel-stored-name"));
    EXPECT_EQ(ReadFile(target + "/report.pdf"), "older");
    EXPECT_THAT(Files(Store()), ElementsAre(id + ".info", id + ".lock"));
    EXPECT_THAT(Codes(), ElementsAre("940"));
    EXPECT_EQ(Head(id)["quaxel-status"], "940");
}

TEST_F(Resumable, TheSubDirectoryOfTheCreationIsWhereTheFileGoes) {
    UseConfig("[Quaxel]\nCreateSubDir=1\n");
    const std::string id =
        Create(2, Metadata("x.txt"), "!QXL_TARGET_SUBDIRECTORY=inbox&d=!QXL_TARGET_DIRECTORY");
    // A later piece's own directives change nothing of where it goes.
    const TusReply r =
        Send("PATCH", "/files/" + id,
             {{"Upload-Offset", "0"}, {"Content-Type", "application/offset+octet-stream"}}, "ok",
             "!QXL_TARGET_SUBDIRECTORY=elsewhere");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(ReadFile(target + "/inbox/x.txt"), "ok");
    // The subdirectory directive stays in the query as it was written, whereas
    // !QXL_TARGET_DIRECTORY is replaced by the full path with the subdirectory in it.
    EXPECT_EQ(r["quaxel-result-url"],
              "http://o/ok?!QXL_TARGET_SUBDIRECTORY=inbox&d=" + target + "/inbox");
}

TEST_F(Resumable, AWaitedScanDecidesAsForAFormUpload) {
    // /bin/false fails whatever it is given, so each file counts as refused by the scanner,
    // whatever its content.
    UseConfig("[Security]\nVirusScanWait=yes\nVirusScan=/bin/false %s\n");
    const std::string id = Create(4, Metadata("eicar.com"));
    const TusReply r = Patch(id, 0, "X5O!");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r["quaxel-status"], "985");
    EXPECT_FALSE(fs::exists(target + "/eicar.com"));
    EXPECT_THAT(Codes(), ElementsAre("985"));
}

// The finished upload is scanned where it waits, in the store, and takes
// its name only once it has passed; an infected one never has it, and
// nothing of it stays.
TEST_F(Resumable, AWaitedScanReadsTheFileBeforeItHasItsName) {
    const std::string notes = work / "notes";
    const std::string scanner = work / "scan.sh";
    // The script notes the path it was given and what the target holds at that moment, then exits
    // with the number written in the scanned file. The test thereby chooses the verdict through
    // the content: "0" passes and "1" is a finding.
    WriteFile(scanner, "#!/bin/sh\n{ echo \"$1\"; ls -A " + target + "; } >> " + notes +
                           "\nread status < \"$1\"\nexit $status\n");
    fs::permissions(scanner, fs::perms::owner_all);
    UseConfig("[Security]\nVirusScanWait=yes\nVirusScan=" + scanner + " %s\n");
    for (const auto& [name, content, status, stays] :
         {std::tuple{"clean.txt", "0", "200", true}, std::tuple{"bad.txt", "1", "985", false}}) {
        SCOPED_TRACE(name);
        // The script appends to its notes, so those of the round before have to go first; removing
        // a file that is not there is no error.
        fs::remove(notes);
        const std::string id = Create(1, Metadata(name));
        const TusReply r = Patch(id, 0, content);
        EXPECT_EQ(r["quaxel-status"], status);
        std::istringstream lines(ReadFile(notes));
        std::string scanned, line;
        std::getline(lines, scanned);
        // The first line is the path the scanner got, which lies in the store. The lines after it
        // list the target during the scan, and the file's name must not be among them.
        EXPECT_EQ(fs::path(scanned).parent_path(), fs::path(Store()));
        while (std::getline(lines, line)) EXPECT_NE(line, name);
        EXPECT_EQ(fs::exists(target + "/" + name), stays);
        // Gone either way: moved to the target when it passed, deleted when it did not.
        EXPECT_FALSE(fs::exists(scanned));
    }
}

TEST_F(Resumable, ACompletionCutOffEndsAsAnInternalError) {
    const std::string id = Create(3);
    const std::string record = Store() + "/" + id + ".info";
    std::string text = ReadFile(record);
    // Puts the record in the state of a completion that began and never ended, as after a crash.
    // The 10 is the length of "state=open"; if the record did not hold that text, replace would
    // throw and the test would fail here.
    text.replace(text.find("state=open"), 10, "state=completing");
    WriteFile(record, text);
    TusReply r = Head(id);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r["upload-offset"], "3");
    EXPECT_EQ(r["quaxel-status"], "999");
    // The first HEAD settled the upload as 999. The second must find that result and not settle it
    // again, so the log has a single line.
    r = Head(id);
    EXPECT_EQ(r["quaxel-status"], "999");
    EXPECT_THAT(Codes(), ElementsAre("999"));
    EXPECT_THAT(Files(Store()), ElementsAre(id + ".info", id + ".lock"));
}

TEST_F(Resumable, PagesOfAllowedOriginsMayReadTheAnswers) {
    UseConfig("[Resumable]\nAllowOrigin=https://app.example https://other.example\n");
    TusReply r =
        Send("OPTIONS", "/files/",
             {{"Origin", "https://app.example"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(r.status, 204);
    // The answer names the one origin that asked, not the whole configured list. An origin that is
    // not listed gets no such field at all, and without it a browser keeps the answer from the
    // page.
    EXPECT_EQ(r["access-control-allow-origin"], "https://app.example");
    EXPECT_THAT(r["access-control-allow-methods"], HasSubstr("PATCH"));
    EXPECT_THAT(r["access-control-allow-headers"], HasSubstr("Upload-Offset"));
    const std::string id = Create(1);
    r = Send("PATCH", "/files/" + id,
             {{"Origin", "https://other.example"},
              {"Upload-Offset", "0"},
              {"Content-Type", "application/offset+octet-stream"}},
             "x");
    EXPECT_EQ(r["access-control-allow-origin"], "https://other.example");
    EXPECT_THAT(r["access-control-expose-headers"], HasSubstr("Quaxel-Result-Url"));
    EXPECT_THAT(r["access-control-expose-headers"], HasSubstr("Upload-Offset"));
    r = Send("OPTIONS", "/files/", {{"Origin", "https://evil.example"}});
    EXPECT_FALSE(r.Has("access-control-allow-origin"));
}

// The volume's free space as the platform's seam reports it, for one test.
class FreeSpaceIs {
public:
    // The same figure is reported for each path and volume, and the function is called again at
    // each look, so a test can change the space while a request runs. What the function refers to
    // must be declared before this object, and so outlive it.
    explicit FreeSpaceIs(std::function<uint64_t()> free) {
        platform::seam::ReportFreeSpace(
            [free = std::move(free)](const std::string&, uint64_t) -> std::optional<uint64_t> {
                return free();
            });
    }
    ~FreeSpaceIs() { platform::seam::ReportFreeSpace({}); }
};

// Wanted for the volume's number alone, by which the claims on space are kept; the free space
// itself is dropped. It stays 0 if the call does not set it.
uint64_t VolumeOf(const std::string& dir) {
    uint64_t volume = 0;
    (void)platform::FreeDiskSpace(dir, &volume);
    return volume;
}

// A creation's announced length, and a piece's rest of the upload, must fit
// beside what the process's other running uploads still owe (the reserve
// here is 0).
TEST_F(Resumable, TheRestOfAnUploadMustFitBesideWhatOthersOwe) {
    uint64_t free = 1000000;
    const FreeSpaceIs volume([&] { return free; });
    auto create = [&](const char* length) {
        return Send("POST", "/files/", {{"Upload-Length", length}, {"Upload-Metadata", Metadata("a.txt")}});
    };
    // All of the free space is already too much: 1000000 is refused and 999999 admitted, so one
    // byte must remain.
    TusReply r = create("1000000");
    EXPECT_EQ(r.status, 507);
    EXPECT_EQ(r["quaxel-status"], "605");
    const std::string id = Create(999999);
    {
        // Stands for another running upload that still owes 100 bytes; its check accepts any
        // amount. 999950 + 100 passes the million and is refused, 999899 + 100 = 999999 fits. The
        // idle upload above does not count, though it announced 999999 bytes. The claim ends with
        // the block.
        const std::optional<SpaceClaim> other =
            ClaimSpace(VolumeOf(Store()), 100, [](uint64_t) { return true; });
        EXPECT_EQ(create("999950").status, 507);
        EXPECT_EQ(Patch(id, 0, "abc").status, 507);
        EXPECT_EQ(create("999899").status, 201);
    }
    // Something else took room meanwhile: the piece would fit, the rest not.
    free = 999999;
    r = Patch(id, 0, "abc");
    EXPECT_EQ(r.status, 507);
    EXPECT_EQ(r["quaxel-status"], "605");
    free = 1000000;
    EXPECT_EQ(Patch(id, 0, "abc").status, 204);
    EXPECT_THAT(Codes(), ElementsAre("605", "605", "605", "605"));
    // The requests have given back what they claimed, refused or not; a claim left over would
    // shrink the room for all later uploads.
    EXPECT_EQ(OwedOn(VolumeOf(Store())), 0u);
}

// Something else fills the volume while a piece arrives: the piece stops at
// the next look, its bytes written so far kept (970), before the volume is
// full.
TEST_F(Resumable, AGrowingPieceStopsBeforeTheVolumeIsFull) {
    constexpr uint64_t kMiB = 1024 * 1024;
    const std::string data = RandomBytes(12 * kMiB, 7);
    const std::string id = Create(data.size());
    const std::string part = Store() + "/" + id + ".part";
    // Room for the upload and a MiB more; 8 MiB go elsewhere once 2 MiB of
    // the piece are in.
    const uint64_t whole = data.size() + kMiB;
    const uint64_t taken = 8 * kMiB;
    // Starts at 13 MiB. Once 2 MiB are written, 8 more vanish and 3 are left, so the piece has to
    // stop before it has written 5 MiB, or 8 + 5 would fill the 13. The comparison before the
    // subtraction keeps the unsigned result from wrapping below zero.
    const FreeSpaceIs volume([&] {
        const uint64_t written = fs::exists(part) ? fs::file_size(part) : 0;
        const uint64_t gone = written + (written >= 2 * kMiB ? taken : 0);
        return gone >= whole ? 0 : whole - gone;
    });
    // The body comes in many small reads, which gives the extension occasions to look at the free
    // space again while it writes.
    server.available = 48 * 1024;
    server.pieceSize = 64 * 1024;
    const TusReply r = Patch(id, 0, data);
    EXPECT_EQ(r.status, 507);
    EXPECT_EQ(r["quaxel-status"], "970");
    const uint64_t kept = std::stoull(r["upload-offset"]);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, data.size());
    EXPECT_EQ(fs::file_size(part), kept);
    EXPECT_LT(kept + taken, whole) << "the volume was filled";
}

// A piece whose new offset cannot be recorded (the record's rewrite finds
// the volume full) is given back at once: the data file is cut to the
// offset the record still has, not left holding the bytes until the upload
// expires.
TEST_F(Resumable, APieceThatCannotBeRecordedIsGivenBack) {
    UseConfig("", false);
    const std::string id = Create(10);
    // The piece's data goes out in one write, which succeeds; the next write, that of the record,
    // fails. With trace output switched off above, no other write comes between.
    platform::seam::FailCall(platform::Call::Write, ENOSPC, 1);
    TusReply r = Patch(id, 0, "abcdef");
    EXPECT_EQ(r.status, 507);
    EXPECT_EQ(r["quaxel-status"], "970");
    EXPECT_EQ(fs::file_size(Store() + "/" + id + ".part"), 0u);
    EXPECT_EQ(Head(id)["upload-offset"], "0");
    EXPECT_EQ(Patch(id, 0, "abcdef").status, 204);
    EXPECT_EQ(Head(id)["upload-offset"], "6");
}

// One address may hold MaxPerClient unfinished uploads (an IPv6 client: its
// /64), the store MaxUnfinished; a finished, terminated or expired upload
// makes room again.
TEST_F(Resumable, UnfinishedUploadsAreCappedPerClientAndInAll) {
    UseConfig("[Resumable]\nMaxPerClient=2\nMaxUnfinished=4\n");
    // The store's first sweep done: one that counts while uploads are made
    // may count some twice until its next look (a minute on).
    EXPECT_EQ(Send("OPTIONS", "/files/").status, 204);
    seam::WaitUntilSweepsDone();
    auto createAs = [&](const char* address) {
        server.variables["REMOTE_ADDR"] = address;
        return Send("POST", "/files/", {{"Upload-Length", "3"}, {"Upload-Metadata", Metadata("a.txt")}});
    };
    auto idOf = [](const TusReply& r) { return r["location"].substr(r["location"].rfind('/') + 1); };
    struct Step {
        const char* address;
        int status;
        const char* code;  // Quaxel-Status of a refusal
    };
    // The third upload of the first address exceeds its two (429, 962). The IPv6 addresses share
    // their first 64 bits and count as one client, so the third of them is refused too. By then
    // four uploads are open, and an address with none of its own finds the store full (503, 963).
    const Step steps[] = {
        {"192.0.2.1", 201, ""},          {"192.0.2.1", 201, ""},
        {"192.0.2.1", 429, "962"},       {"2001:db8:1:2::5", 201, ""},
        {"2001:db8:1:2:ffff::6", 201, ""}, {"2001:db8:1:2::7", 429, "962"},
        {"192.0.2.2", 503, "963"},
    };
    std::vector<std::string> ids;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.address);
        const TusReply r = createAs(step.address);
        EXPECT_EQ(r.status, step.status) << r.body;
        if (step.status == 201) {
            ids.push_back(idOf(r));
        } else {
            EXPECT_EQ(r["quaxel-status"], step.code);
            EXPECT_FALSE(r.Has("location"));
        }
    }
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_THAT(Codes(), ElementsAre("962", "962", "963"));
    EXPECT_THAT(AccessLines()[0], HasSubstr(" - 127.0.0.1 - Unknown - 962 - Too many unfinished uploads from this client"));
    EXPECT_EQ(ReadUnfinishedCounts(UploadStore(Store())),
              (std::map<std::string, int64_t>{{"192.0.2.1", 2}, {"2001:db8:1:2::/64", 2}}));

    // Finished: room for the client again.
    server.variables["REMOTE_ADDR"] = "192.0.2.1";
    // From here each step frees one place and the next creation fills it: finished, four open
    // again, hence the 503 for a new address; then one terminated, and one expired whose refused
    // piece removes it.
    EXPECT_EQ(Patch(ids[0], 0, "abc").status, 204);
    EXPECT_EQ(createAs("192.0.2.1").status, 201);
    // Terminated, and expired: room in the store.
    EXPECT_EQ(createAs("192.0.2.3").status, 503);
    EXPECT_EQ(Send("DELETE", "/files/" + ids[1]).status, 204);
    EXPECT_EQ(createAs("192.0.2.3").status, 201);
    UseConfig("[Resumable]\nMaxPerClient=2\nMaxUnfinished=4\nExpiry=3600\n");
    const struct timeval past[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimes((Store() + "/" + ids[2] + ".info").c_str(), past), 0);
    EXPECT_EQ(Patch(ids[2], 0, "abc").status, 410);
    EXPECT_EQ(createAs("192.0.2.4").status, 201);
}

// A count a crash left wrong (here: a count without uploads, and uploads
// whose count was lost) is set right by the store's sweep.
TEST_F(Resumable, TheSweepCountsTheUnfinishedUploadsAgain) {
    UseConfig("[Resumable]\nMaxPerClient=1\n");
    server.variables["REMOTE_ADDR"] = "192.0.2.1";
    const std::string id = Create(3);
    seam::WaitUntilSweepsDone();
    const UploadStore store(Store());
    // A line of this file is a count and an address. The new content claims seven uploads for a
    // client that has none and forgets the one that exists.
    WriteFile(Store() + "/" + kCountsFile, "7 192.0.2.9\n");
    EXPECT_EQ(RemoveExpiredUploads(store, std::chrono::seconds(3600)), 0);
    EXPECT_EQ(ReadUnfinishedCounts(store), (std::map<std::string, int64_t>{{"192.0.2.1", 1}}));
    // The recount restored the client's single upload, so MaxPerClient=1 refuses a second. With
    // the count still lost, this creation would have been let in.
    EXPECT_EQ(Send("POST", "/files/", {{"Upload-Length", "3"}, {"Upload-Metadata", Metadata("b.txt")}}).status,
              429);
    EXPECT_EQ(Patch(id, 0, "abc").status, 204);
    EXPECT_EQ(RemoveExpiredUploads(store, std::chrono::seconds(0)), 0);
    // A client without unfinished uploads has no entry at all, so the counts do not grow with each
    // address ever seen.
    EXPECT_THAT(ReadUnfinishedCounts(store), IsEmpty());
}

// A recount while uploads are made: a client whose count grew while the
// sweep looked keeps what it has, whether the look saw the new uploads
// (192.0.2.1, never counted twice) or not (192.0.2.3); a count that did not
// change becomes what the look saw, lower (192.0.2.2's, which a crash left)
// or higher (192.0.2.4's, a count that was lost).
TEST_F(Resumable, ARecountKeepsWhatWasCreatedWhileItLooked) {
    fs::create_directories(Store());
    const UploadStore store(Store());
    WriteFile(Store() + "/" + kCountsFile,
              "3 192.0.2.1\n5 192.0.2.2\n2 192.0.2.3\n1 192.0.2.4\n");
    // The first map is what the look found, the second the counts before it, and the file holds
    // the counts now. The first client went from 1 to 3 and keeps 3, the third from nothing to 2
    // and keeps 2. The second stood at 5 throughout and was not found, so it disappears; the
    // fourth stood at 1 and becomes the 2 that were found.
    ResetUnfinishedCounts(store, {{"192.0.2.1", 3}, {"192.0.2.3", 0}, {"192.0.2.4", 2}},
                          {{"192.0.2.1", 1}, {"192.0.2.2", 5}, {"192.0.2.4", 1}});
    EXPECT_EQ(ReadUnfinishedCounts(store),
              (std::map<std::string, int64_t>{{"192.0.2.1", 3}, {"192.0.2.3", 2}, {"192.0.2.4", 2}}));
}

// The expiry sweep runs off the request path: a request that finds it due
// is answered while the sweep has not even begun (the sweeps' thread is
// held here), and the sweep removes the expired uploads after.
TEST_F(Resumable, TheExpirySweepNeverHoldsARequest) {
    const std::string store = work / "store";
    UseConfig("[Resumable]\nExpiry=3600\nStoreDir=" + store + "\n");
    std::vector<std::string> expired;
    for (int i = 0; i < 3; ++i) {
        UploadRecord record;
        record.length = 5;
        // Made directly in the store and not by requests, since the first request finds a sweep
        // due and would start it before the uploads are aged.
        Creation created = CreateUpload(UploadStore(store), record);
        ASSERT_TRUE(created.upload);
        expired.push_back(created.upload->Id());
    }
    const struct timeval past[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    for (const std::string& id : expired)
        ASSERT_EQ(::utimes((store + "/" + id + ".info").c_str(), past), 0);
    std::promise<void> release;
    // A shared_future can be copied into the lambda, whereas a plain future would leave the lambda
    // movable only.
    std::shared_future<void> released = release.get_future().share();
    SweepInBackground("a sweep that holds the thread", [released](const SweepStop&) { released.wait(); });
    EXPECT_EQ(Send("OPTIONS", "/files/").status, 204);
    // Three files for each of the three uploads are still there. The folder is counted directly
    // because Files() waits for the sweeps to end, and with their thread held here that wait would
    // never return.
    EXPECT_EQ(std::distance(fs::directory_iterator(store), fs::directory_iterator()), 3 * 3)
        << "the request swept";
    // Has to come before the wait, which would otherwise stand still for the same reason.
    release.set_value();
    seam::WaitUntilSweepsDone();
    EXPECT_THAT(Files(store), IsEmpty());
}

}  // namespace
}  // namespace qxl::test
