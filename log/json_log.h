// SPDX-License-Identifier: Apache-2.0
// The JSON-lines result log ([Quaxel] JsonLogFile, off unless it names a
// file): beside each access-log line, one JSON object per line for tools
// that read JSON, holding what the access line has and what it cannot (the
// server's request id, the user, the form field, the size, the checksum,
// the duration). Appended like the access log (platform/append_file.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/append_file.h"

namespace qxl {

struct JsonLogRecord {
    std::chrono::system_clock::time_point time;
    std::string_view uploadId;    // empty: null
    std::string_view requestId;   // the server's REQUEST_ID; empty: null
    std::string_view client;      // REMOTE_ADDR
    std::string_view user;        // REMOTE_USER; empty: null
    std::string_view field;       // the file's form field; empty: null
    std::string_view clientName;  // empty: null
    std::string_view storedPath;  // empty: null (stored_name is its last component)
    std::optional<uint64_t> size;
    std::string_view sha256;      // empty: left out
    std::string_view code;
    std::string_view message;
    std::optional<int> systemError;  // the system's error number, where the result names one
    std::chrono::milliseconds duration{0};
};

// Whether path names a JSON log: not empty and not "none" (any case).
bool JsonLogOn(const std::string& path);

// The moment as RFC 3339 in UTC with milliseconds: 2027-01-04T20:31:55.123Z.
std::string Rfc3339Utc(std::chrono::system_clock::time_point time);

// One object and its line end.
std::string JsonLogText(const JsonLogRecord& record);

// Appends the record to path, when JsonLogOn; a line that cannot be written
// is lost, as the access log's.
void JsonLogLine(platform::AppendFiles& files, const std::string& path, const JsonLogRecord& record);

}  // namespace qxl
