// SPDX-License-Identifier: Apache-2.0
// What the store keeps of one resumable upload besides its bytes, and the
// text form of it on disk (a small "key=value" file, replaced whole at each
// change, so a reader without the lock never sees half of one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qxl {

enum class UploadState {
    Open,        // receiving bytes
    Completing,  // every byte is in; placement, scan and mail are running
    Done,        // answered: the result below stands
};

// What a finished upload answered, kept so that a client that lost the
// answer (its connection broke after the last byte) hears it again.
struct UploadResult {
    int httpStatus = 0;      // of the answer that ended the upload
    std::string code;        // the access-log status code ("200", "940", ...)
    std::string message;     // its access-log message
    std::string uploadId;    // !QXL_UPLOAD_ID
    std::string storedName;  // the stored file's name in its folder; empty when none stays
    std::string url;         // the Ok, Violation or Error URL with its query composed
    std::string json;        // the answer for scripts
};

struct UploadRecord {
    UploadState state = UploadState::Open;
    int64_t length = 0;           // Upload-Length
    int64_t offset = 0;           // bytes committed: the data file may hold more, never kept
    std::string metadata;         // Upload-Metadata as sent
    std::string query;            // the creating request's query string
    std::string targetDirectory;  // where the file goes, its directives applied
    std::string uploadId;         // !QXL_UPLOAD_ID, made when the upload was created
    std::string user;             // who was signed in at creation (REMOTE_USER); empty: nobody
    std::string client;           // whose cap of unfinished uploads it counts against
    bool lengthDeferred = false;  // Upload-Defer-Length: `length` is only the bound until a PATCH tells it
    bool partial = false;         // tus concatenation: a part, whose bytes await the final upload
    int interop = 0;              // 0: tus; else the IETF interop version it was created with
    bool formBody = false;        // the content is a multipart form, parsed once it is whole
    std::string reprDigest;       // Repr-Digest's sha-256 (lowercase hex) to check at the end; empty: none
    UploadResult result;          // Done only
};

std::string RecordText(const UploadRecord& record);

// nullopt for a text that is not a record of this version, or whose numbers
// do not hold (negative, offset past length). Unknown keys are passed over.
std::optional<UploadRecord> ParseRecord(std::string_view text);

}  // namespace qxl
