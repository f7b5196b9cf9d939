// SPDX-License-Identifier: Apache-2.0
#include "outcome/result_log.h"

#include <charconv>

#include "log/json_log.h"
#include "outcome/json_answer.h"
#include "outcome/respond.h"

namespace qxl {
namespace {

// Succeeds only when the whole text is one decimal number that fits 64 bits: "1024" gives 1024,
// while "12a", "-1", an empty text or an overflowing number gives nullopt, so no partly read size
// is returned.
std::optional<uint64_t> SizeOf(const std::string& text) {
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Turns the access log's marker for a missing value into an empty view. The result points into the
// argument's storage, which must outlive it.
std::string_view Known(std::string_view value) { return value == kUnknown ? std::string_view() : value; }

}  // namespace

void LogResultAsJson(const Request& req, const Answer& answer, const AnswerDetails& details,
                     std::string_view file) {
    const std::string& path = req.policy().jsonLogFile;
    // An empty path switches this log off. PlanUpload tests the same setting to have the parts
    // kept.
    if (path.empty()) return;
    const std::string requestId = req.Variable("REQUEST_ID").value_or("");
    const std::string client = req.Variable("REMOTE_ADDR").value_or("");
    const std::string user = req.Variable("REMOTE_USER").value_or("");
    JsonLogRecord record;
    record.time = std::chrono::system_clock::now();
    record.uploadId = answer.logsId ? std::string_view(req.info.UploadId) : std::string_view();
    record.requestId = requestId;
    record.client = client;
    record.user = user;
    record.code = answer.code;
    record.message = answer.message;
    if (answer.logsSystemError) record.systemError = details.error.value();
    // Measured on the steady clock, so a change of the wall clock during the upload cannot distort
    // it.
    record.duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            req.started);
    const UploadParts parts = PartsWithResults(req, answer, details);
    if (parts.files.empty()) {
        record.clientName = Known(req.info.RemoteFilename);
        record.storedPath = Known(file);
        // Without a named file, size and checksum stay unset.
        if (!record.storedPath.empty()) {
            record.size = SizeOf(req.info.LocalFilesize);
            record.sha256 = req.info.FileSha256;
        }
        JsonLogLine(req.logFiles, path, record);
        return;
    }
    // One record serves all parts: id, client, user and times carry over, so each field that
    // differs by part must be overwritten in every pass, or the previous part's value would show.
    for (const UploadedFile& part : parts.files) {
        record.field = part.field;
        record.clientName = part.clientName;
        record.storedPath = part.storedPath;
        record.size = part.size;
        record.sha256 = part.sha256;
        record.code = part.code;
        record.message = part.message;
        JsonLogLine(req.logFiles, path, record);
    }
}

std::string ServerLogDataOf(const Request& req, const Answer& answer) {
    std::string text(answer.code);
    if (answer.logsId && !req.info.UploadId.empty()) text += " upload=" + req.info.UploadId;
    return text;
}

}  // namespace qxl
