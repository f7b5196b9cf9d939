#include "outcome/json_answer.h"

#include "common/json_writer.h"

namespace qxl {
namespace {

std::string_view BaseName(std::string_view path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::string JsonAnswerText(std::string_view code, std::string_view message,
                           const std::optional<std::string>& uploadId, const UploadParts& parts) {
    JsonWriter out;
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

std::string_view HttpStatusFor(std::string_view code) {
    if (code == "200") return "200 OK";
    if (code == "600") return "413 Payload Too Large";
    if (code == "975") return "415 Unsupported Media Type";
    if (code == "605" || code == "970") return "507 Insufficient Storage";
    if (code == "920" || code == "950" || code == "651") return "400 Bad Request";
    return "500 Internal Server Error";
}

}  // namespace qxl
