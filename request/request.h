// SPDX-License-Identifier: Apache-2.0
// The state of one request: created when HttpExtensionProc starts, gone when
// it returns, never shared with another request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "abi/isapi_abi.h"
#include "common/space_ledger.h"
#include "common/upload_info.h"
#include "common/upload_parts.h"
#include "config/policy.h"
#include "config/settings.h"
#include "log/request_log.h"
#include "platform/directory.h"
#include "request/local_copies.h"
#include "request/server_values.h"
#include "storage/object_store.h"

namespace qxl {

// The answer that ends a resumable upload (resumable/, outcome/tus_answer.h):
// its row and what a client needs of it, held for the protocol's own answer
// instead of sent as a redirect or JSON.
struct HeldAnswer {
    bool held = false;
    std::string code;     // access-log status code
    std::string message;  // its message (an error page's text for a row without a line)
    int httpStatus = 0;   // the JSON answer's status for the row
    std::string url;      // the Ok, Violation or Error URL composed; empty for a page
    std::string json;     // the JSON answer, when the client prefers JSON
};

// What a form parse keeps beside the stored files (intake/form_parser.h).
struct PartRecording {
    bool parts = false;      // every part in Request::parts
    bool checksums = false;  // each stored file's SHA-256
};

// What an upload's answer will need, settled by the driver before the body
// is read (outcome/respond.h) and handed to the stages that act on it.
struct UploadPlan {
    bool answersJson = false;  // the client prefers JSON to the redirect
    bool awaitsScan = false;   // VirusScanWait: the scan's verdict decides
    PartRecording keep;
};

struct Request {
    // Copies what the stages read of the request from the server's control
    // block (none of it for a null block, as the unit tests have).
    explicit Request(EXTENSION_CONTROL_BLOCK* block);

    // The server's control block: read by the driver and request/ alone (the
    // variables, the body, the answer's calls); the stages read the copies
    // below and ask for variables through Variable().
    EXTENSION_CONTROL_BLOCK* ecb;

    std::string method;                   // the block's, else REQUEST_METHOD; empty: none
    std::optional<std::string> pathInfo;  // lpszPathInfo; nullopt when the server gave none
    // lpszQueryString (empty for none). A resumable completion runs with its
    // creating request's query in its place (resumable/completion.h).
    std::string query;
    std::string contentType;  // CONTENT_TYPE, else the block's own; empty: none
    // cbTotalBytes as the server told it: qxkit::kUnknownBodyLength for a
    // body without a length or of 4 GiB or more.
    DWORD totalBytes = 0;
    // The body's length (AnnouncedBodyLength, request/server_values.h);
    // nullopt when the server knows none.
    std::optional<uint64_t> bodyLength;
    // The body's first bytes, read by the server with the head (lpbData,
    // cbAvailable); the server's buffer, alive for the whole call.
    std::string_view readAhead;

    // When the extension was called, for the duration the JSON log shows.
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    Settings settings;
    UploadInfo info;
    std::string dumpName;  // from !QXL_DUMP_FILENAME, else TempFilename
    std::string dumpPath;  // empty until the dump file is named, and for an unnamed one
    // The whole body, where the server's control block holds it, when it
    // came whole with the block: the parse reads it there, not from the dump.
    std::optional<std::string_view> bodyInMemory;
    std::string errorUrl;  // the Error URL, read when the spool starts
    // The target directory's volume as admission's free-space look saw it
    // (0 when not looked at).
    uint64_t targetVolume = 0;
    // The room admission claimed for what this request writes
    // (common/space_ledger.h), given back when the request ends.
    SpaceClaim space;
    // The level an admitted !QXL_TARGET_SUBDIRECTORY added to
    // info.TargetDirectory, held open: files made in it through
    // platform::CreateExclusiveIn stay there even if a symbolic link takes
    // its name meanwhile. Holds nothing without the directive.
    platform::HeldDirectory subDirectory;
    // The bucket stored files go to, when [Storage] names one (read with
    // the upload's needs); their local copies live until the request ends.
    ObjectStore store;
    LocalCopies localCopies;

    // The upload's plan, as the driver settled it (none for a request that
    // is no upload).
    UploadPlan plan;
    UploadParts parts;
    // When set, the answer that ends the upload is kept here, not sent.
    HeldAnswer* heldAnswer = nullptr;

    // The answer's header or redirect has gone out (outcome/answer.h); after
    // an exception it tells whether an answer can still be given. Mutable:
    // answers go out through const views of the request.
    mutable bool answerStarted = false;

    // The log files this request has written to (log/request_log.h).
    mutable platform::AppendFiles logFiles;

    bool Tracing() const { return TraceOn(settings.TraceFile); }
    void Trace(std::string_view message) const { TraceLine(logFiles, settings.TraceFile, message); }
    void Trace(const char* format, std::string_view value) const {
        TraceLine(logFiles, settings.TraceFile, format, value);
    }
    void Log(std::string_view id, std::string_view file, std::string_view code,
             std::string_view message) const {
        AccessLogLine(logFiles, settings.LogFile, id, Variable("REMOTE_HOST").value_or(""), file,
                      code, message);
    }
    // The configuration as typed values, of the version the request read.
    const Policy& policy() const { return PolicyOf(settings); }

    // The server's variable, as GetServerValue asks for it (request/server_values.h);
    // nullopt without a server.
    std::optional<std::string> Variable(const char* name) const;
    std::optional<std::string> Variable(const char* name, std::size_t maxBytes,
                                        bool* tooLong = nullptr) const;
    // The same with "[Unavailable]" in place of a missing variable.
    std::string VariableOrMarker(const char* name) const;
    // SCRIPT_NAME from the server, else from the process environment.
    std::optional<std::string> ScriptName() const;
};

}  // namespace qxl
