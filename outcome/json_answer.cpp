// SPDX-License-Identifier: Apache-2.0
#include "outcome/json_answer.h"

#include "common/json_writer.h"
#include "outcome/answer.h"
#include "outcome/respond.h"
#include "storage/object_store.h"

namespace qxl {
namespace {

// Builds the JSON that describes an upload's result, both as the answer to the client and as the
// data of an event. JsonAnswerOf and EventDataOf share AnswerText, which settles the overall
// result, has PartsWithResults fill in the result of each file, and passes all of it to
// JsonAnswerText for writing. The event form differs by its EventFacts, whose presence adds
// further keys. SendJsonAnswer sends the client form with the answer's HTTP status.
std::string_view BaseName(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// path relative to the folder dir (which it lies under), else path.
std::string_view RelativeTo(std::string_view path, std::string_view dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    // The character after the prefix must be a slash, or "/srv/up" would count as the folder of
    // "/srv/upload/a.txt". With dir "/srv/up", "/srv/up/x/a.txt" gives "x/a.txt".
    if (path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == '/')
        return path.substr(dir.size() + 1);
    return path;
}

}  // namespace

// A null facts leaves out the path of each file and the closing user, address, mount and source
// keys; a null siteMessage leaves out its key. A missing uploadId is still written, as null.
std::string JsonAnswerText(std::string_view code, std::string_view message,
                           const std::optional<std::string>& uploadId, const UploadParts& parts,
                           const EventFacts* facts, const std::string* siteMessage) {
    JsonWriter out;
    out.BeginObject().Member("code", code).Member("message", message);
    if (siteMessage != nullptr) out.Member("site_message", *siteMessage);
    out.Key("upload_id");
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
        out.CountOrNull("size", file.size);
        if (!file.sha256.empty()) out.Member("sha256", file.sha256);
        // A bucket's object: where it is, as s3://bucket/key.
        if (file.storedPath.starts_with(kObjectScheme)) out.Member("location", file.storedPath);
        // The folder-relative path goes only into event data; the client's answer names just the
        // last component as stored_name.
        if (facts != nullptr) {
            out.Key("path");
            if (file.storedPath.empty()) {
                out.Null();
            } else {
                out.String(RelativeTo(file.storedPath, facts->targetDirectory));
            }
        }
        out.Member("code", file.code).Member("message", file.message).EndObject();
    }
    out.EndArray().Key("fields").BeginArray();
    for (const FormField& field : parts.fields)
        out.BeginObject().Member("name", field.name).Member("value", field.value).EndObject();
    out.EndArray();
    if (facts != nullptr) {
        out.Key("user");
        if (facts->user) {
            out.String(*facts->user);
        } else {
            out.Null();
        }
        out.Member("client_address", facts->clientAddress).Member("mount", facts->mount);
        out.Member("source", facts->source);
    }
    out.EndObject();
    return out.Text();
}

UploadParts PartsWithResults(const Request& req, const Answer& answer, const AnswerDetails& details) {
    const auto [code, message] = ReportedResultOf(answer, details);
    // Works on a copy, so the request keeps its files without codes and the results can be worked
    // out again for another answer.
    UploadParts parts = req.parts;
    const Answer stored = AnswerFor(IntakeResult::Stored);
    for (std::size_t i = 0; i < parts.files.size(); ++i) {
        UploadedFile& file = parts.files[i];
        // A file that already has a code keeps it and its message.
        if (!file.code.empty()) continue;
        // Only the last file can have ended the parse, and a missing size marks it as unfinished.
        // With sizes 10, 20 and none, the first two files get the stored result and the third gets
        // the answer's own; had the third a size, it would count as stored too, even when the
        // answer reports a failure.
        const bool endedTheParse = i + 1 == parts.files.size() && !file.size;
        file.code = endedTheParse ? code : std::string(stored.code);
        file.message = endedTheParse ? message : stored.message;
    }
    return parts;
}

namespace {

std::string AnswerText(const Request& req, const Answer& answer, const AnswerDetails& details,
                       const EventFacts* facts) {
    // The same call with the same arguments as in PartsWithResults, so the top-level code agrees
    // with that of a file that ended the parse.
    const auto [code, message] = ReportedResultOf(answer, details);
    const UploadParts parts = PartsWithResults(req, answer, details);
    std::optional<std::string> id;
    // An empty id stays unset, so that upload_id is written as null and not as an empty string.
    if (!req.info.UploadId.empty()) id = req.info.UploadId;
    return JsonAnswerText(code, message, id, parts, facts, details.siteMessage);
}

}  // namespace

std::string JsonAnswerOf(const Request& req, const Answer& answer, const AnswerDetails& details) {
    return AnswerText(req, answer, details, nullptr);
}

std::string EventDataOf(const Request& req, const Answer& answer, const AnswerDetails& details,
                        std::string_view source) {
    EventFacts facts;
    // An empty REMOTE_USER counts as no user and becomes null, whereas a missing address or script
    // name below becomes an empty string.
    if (std::optional<std::string> user = req.Variable("REMOTE_USER"); user && !user->empty())
        facts.user = *user;
    facts.clientAddress = req.Variable("REMOTE_ADDR").value_or("");
    facts.mount = req.Variable("SCRIPT_NAME").value_or("");
    // A held answer overrides the caller's source: the event then says "resumable" whatever was
    // passed in.
    facts.source = std::string(req.heldAnswer != nullptr ? std::string_view("resumable") : source);
    // The base for each file's path; a file stored outside this folder keeps its full path.
    facts.targetDirectory = req.policy().targetDir;
    return AnswerText(req, answer, details, &facts);
}

void SendJsonAnswer(const Request& req, const Answer& answer, const AnswerDetails& details) {
    SendJson(req, answer.httpStatus, JsonAnswerOf(req, answer, details));
}

}  // namespace qxl
