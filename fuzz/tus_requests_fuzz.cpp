// SPDX-License-Identifier: Apache-2.0
// Feeds sequences of resumable-upload requests (any methods, paths, header
// values and bodies) through the extension's entry point against a store in
// a fresh folder, and aborts when an answer or the store breaks a rule:
// every request returns HSE_STATUS_SUCCESS with a status of the protocol's,
// nothing is made outside the target folder, every record reads back with
// an offset within its length, and a stored file has its upload's length.
//
// Input: requests separated by a line "--next--". Each is "METHOD PATH"
// (the path info under the mount), then "Name: value" header lines, an
// empty line and the body. "@ID" anywhere stands for the id of the last
// upload created; the header "X-Cut: n" breaks the body off after n bytes.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "extension/driver.h"
#include "resumable/upload_record.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;

// Bounds the work of one input; requests after the eighth are dropped.
constexpr std::size_t kMaxRequests = 8;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "rule broken: %s\n", why.c_str());
    std::abort();
}

// The search resumes behind the inserted text, so a replacement that contains the pattern cannot
// loop forever. Text that only forms the pattern after a replacement stays: "@I@IDD" with an empty
// id becomes "@ID" and is left so.
std::string Replace(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> Requests(std::string_view input) {
    std::vector<std::string> out;
    // The newlines on both sides belong to the separator, so the body before it does not keep its
    // last one, and a separator at the very start of the input is not recognised. Empty input
    // still gives one empty request.
    constexpr std::string_view kNext = "\n--next--\n";
    while (out.size() < kMaxRequests) {
        const std::size_t at = input.find(kNext);
        out.emplace_back(input.substr(0, at));
        if (at == std::string_view::npos) break;
        input.remove_prefix(at + kNext.size());
    }
    return out;
}

// A status outside this set aborts the run, so a new answer of the extension has to be added here
// too.
const std::set<int> kStatuses = {200, 201, 204, 400, 404, 405, 409, 410, 412, 413, 415, 423, 460, 500, 507};

// Sets up one request on the shared server object, runs it and checks the status. The object
// outlives the request, so whatever the previous one set must be reset or overwritten first.
void Run(qxl::test::TestServer& server, std::string request, const std::string& lastId) {
    // Done before the text is split, so the id can stand in the path, a header value or the body.
    // Until an upload has been created lastId is empty and "@ID" simply vanishes.
    request = Replace(std::move(request), "@ID", lastId);
    const std::size_t headEnd = request.find("\n\n");
    const std::string head = request.substr(0, headEnd);
    server.body = headEnd == std::string::npos ? std::string() : request.substr(headEnd + 2);
    // Removes the previous request's headers, which would otherwise be seen again by this one;
    // variables of other names stay. erase returns the next valid iterator, so the loop must not
    // advance after it.
    for (auto it = server.variables.begin(); it != server.variables.end();)
        it = it->first.starts_with("HTTP_") || it->first == "CONTENT_TYPE" ? server.variables.erase(it)
                                                                          : std::next(it);
    server.failReadAfter.reset();
    // Never more than the body holds: a 3-byte body sets 3, a 20-byte one 7.
    server.available = uint32_t(std::min<std::size_t>(server.body.size(), 7));
    server.pieceSize = 5;
    std::size_t lineStart = 0;
    bool first = true;
    // The comparison includes the end, so even an empty head runs once and sets the method and the
    // default path. On the last line min turns npos into head.size(), and lineStart then passes
    // the end and stops the loop.
    while (lineStart <= head.size()) {
        const std::size_t lineEnd = std::min(head.find('\n', lineStart), head.size());
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (first) {
            first = false;
            const std::size_t blank = line.find(' ');
            server.method = line.substr(0, blank);
            server.pathInfo = blank == std::string::npos ? std::string("/files/") : line.substr(blank + 1);
            continue;
        }
        const std::size_t colon = line.find(": ");
        // Lines without a colon and a space, or without a name, are skipped, so "Name:value" sets
        // nothing.
        if (colon == std::string::npos || colon == 0) continue;
        std::string name = line.substr(0, colon);
        const std::string value = line.substr(colon + 2);
        // Steers the test server only and never becomes a variable. A value that does not start
        // with a number reads as 0, which cuts the body before its first byte.
        if (name == "X-Cut") {
            server.failReadAfter = std::size_t(std::strtoul(value.c_str(), nullptr, 10));
            continue;
        }
        if (name == "Content-Type") {
            server.variables["CONTENT_TYPE"] = value;
            continue;
        }
        // Follows the CGI naming: "Upload-Offset" becomes HTTP_UPLOAD_OFFSET. A repeated header
        // keeps its last value.
        std::string variable = "HTTP_";
        for (char c : name) variable += c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
        server.variables[variable] = value;
    }
    EXTENSION_CONTROL_BLOCK& ecb = server.Block();
    if (qxl::HandleRequest(&ecb) != HSE_STATUS_SUCCESS) Fail("not HSE_STATUS_SUCCESS");
    if (!kStatuses.count(int(ecb.dwHttpStatusCode)))
        Fail("status " + std::to_string(ecb.dwHttpStatusCode) + " for " + head);
}

// Takes what follows the last slash of the Location header: "Location: /upload/files/ab12" gives
// "ab12". The 10 skipped characters are "Location: " itself. A reply without the header gives an
// empty string.
std::string LastCreatedId(const qxl::test::Reply& reply) {
    const std::size_t at = reply.header.find("Location: ");
    if (at == std::string::npos) return {};
    const std::size_t end = reply.header.find("\r\n", at);
    const std::string location = reply.header.substr(at + 10, end - at - 10);
    return location.substr(location.rfind('/') + 1);
}

void CheckStore(const std::string& root, const std::string& uploads) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        // The prefixes end in a slash so that a sibling such as "uploads2" does not pass as part
        // of "uploads".
        const bool allowed = path == root + "/config" || path.starts_with(root + "/config/") ||
                             path == uploads || path.starts_with(uploads + "/") ||
                             path == root + "/access.log";
        if (!allowed) Fail("made outside the target folder: " + path);
    }
    const std::string store = uploads + "/.resumable";
    // The folder may not exist yet, and iterating over a missing one would throw.
    if (!fs::exists(store)) return;
    for (const auto& entry : fs::directory_iterator(store)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".info") || name.front() == '.') continue;
        std::optional<qxl::UploadRecord> record =
            qxl::ParseRecord(qxl::test::ReadFile(entry.path().string()));
        if (!record) Fail("a record that does not read back: " + name);
        if (record->offset > record->length) Fail("offset past the length: " + name);
        // The length is compared only for a finished upload with code "200" and a stored name, and
        // only while that file exists; a missing file is not an error here.
        if (record->state == qxl::UploadState::Done && !record->result.storedName.empty() &&
            record->result.code == "200") {
            const std::string stored = record->targetDirectory + "/" + record->result.storedName;
            if (fs::exists(stored) && int64_t(fs::file_size(stored)) != record->length)
                Fail("stored file of another length than its upload: " + stored);
        }
    }
}

}  // namespace

// Each input gets its own temporary root and configuration, so files left by one input cannot
// change the result of another.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    qxl::test::TempDir root;
    const std::string config = root / "config";
    const std::string uploads = root / "uploads";
    ::mkdir(config.c_str(), 0755);
    ::mkdir(uploads.c_str(), 0755);
    // Odd-sized inputs number the stored files, even-sized ones do not.
    qxl::test::WriteFile(config + "/upload.ini",
                         "[Quaxel]\nTargetDir=" + uploads + "\nLogFile=" + root.path() +
                             "/access.log\nCreateSubDir=1\n" + (size % 2 ? "PrefixFiles=yes\n" : "") +
                             "[UploadStatus]\nUploadStatus=0\n[Security]\nFreeSpace=0\nMaxsize=100000\n"
                             "RejectExt=.exe\n[Resumable]\nEnable=yes\nMaxChunk=5000\n");
    ::setenv("QUAXEL_CONFIG_DIR", config.c_str(), 1);
    ::setenv("QUAXEL_PAUSE_SCALE", "0", 1);

    qxl::test::TestServer server;
    server.SetScript("/upload");
    std::string lastId;
    for (const std::string& request : Requests(input)) {
        Run(server, request, lastId);
        // A reply that created nothing keeps the earlier id, so a creation can be followed by
        // several requests that all name "@ID".
        if (std::string id = LastCreatedId(server.reply()); !id.empty()) lastId = id;
        // Checked after each request, not once at the end, so a failure points to the request that
        // has just run.
        CheckStore(root.path(), uploads);
    }
    return 0;
}
