// SPDX-License-Identifier: Apache-2.0
#include "outcome/json_answer.h"

#include "common/json_writer.h"
#include "outcome/answer.h"
#include "outcome/respond.h"

namespace qxl {
namespace {

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name;
// "/in/a.txt" gives "a.txt".
std::string_view BaseName(std::string_view path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::string JsonAnswerText(std::string_view code, std::string_view message,
                           const std::optional<std::string>& uploadId, const UploadParts& parts) {
    JsonWriter out;
    // Key writes only the name, so exactly one value has to follow it. That is why both branches
    // below write something, the identifier or null.
    out.BeginObject().Member("code", code).Member("message", message).Key("upload_id");
    if (uploadId) {
        out.String(*uploadId);
    } else {
        out.Null();
    }
    out.Key("files").BeginArray();
    for (const UploadedFile& file : parts.files) {
        out.BeginObject().Member("field", file.field).Member("client_name", file.clientName);
        out.Key("stored_name");
        if (file.storedPath.empty()) {
            out.Null();
        } else {
            out.String(BaseName(file.storedPath));
        }
        out.Key("size");
        // The test is for a recorded size, not for a size above zero: an empty file reports 0, an
        // incomplete part null.
        if (file.size) {
            out.Number(int64_t(*file.size));
        } else {
            out.Null();
        }
        if (!file.sha256.empty()) out.Member("sha256", file.sha256);
        out.Member("code", file.code).Member("message", file.message).EndObject();
    }
    out.EndArray().Key("fields").BeginArray();
    for (const FormField& field : parts.fields)
        out.BeginObject().Member("name", field.name).Member("value", field.value).EndObject();
    out.EndArray().EndObject();
    return out.Text();
}

std::string JsonAnswerOf(const Request& req, const Answer& answer, const AnswerDetails& details) {
    const auto [code, message] = ReportedResultOf(answer, details);
    // A copy, because results are filled in below for the answer only; the request's own record
    // stays as it was.
    UploadParts parts = req.parts;
    const Answer stored = AnswerFor(IntakeResult::Stored);
    for (std::size_t i = 0; i < parts.files.size(); ++i) {
        UploadedFile& file = parts.files[i];
        if (!file.code.empty()) continue;
        // A last part without a size is where the parse ended, so it takes the result of the whole
        // answer. With two parts, the first complete and the second not, the first is reported as
        // stored and the second with the answer's code. A last part that has its size counts as
        // stored even when the answer itself is an error.
        const bool endedTheParse = i + 1 == parts.files.size() && !file.size;
        file.code = endedTheParse ? code : std::string(stored.code);
        file.message = endedTheParse ? message : stored.message;
    }
    std::optional<std::string> id;
    // An empty identifier means none was given yet; it is left out here so that the JSON shows
    // null and not "".
    if (!req.info.UploadId.empty()) id = req.info.UploadId;
    return JsonAnswerText(code, message, id, parts);
}

void SendJsonAnswer(const Request& req, const Answer& answer, const AnswerDetails& details) {
    SendJson(req, answer.httpStatus, JsonAnswerOf(req, answer, details));
}

}  // namespace qxl
