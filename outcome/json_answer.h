// The answer for scripts: one JSON object with the upload's result, every
// file part and the form fields, under an HTTP status that fits the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/upload_parts.h"

namespace qxl {

// {"code","message","upload_id","files":[{"field","client_name",
// "stored_name","size","sha256","code","message"}],"fields":[{"name","value"}]}
// upload_id is null before the upload has one; stored_name (the stored
// file's name in its directory) is null when no file of the part stays, size
// null until a part is complete; sha256 is present only when computed.
std::string JsonAnswerText(std::string_view code, std::string_view message,
                           const std::optional<std::string>& uploadId, const UploadParts& parts);

// The HTTP status line for a status code: "200 OK"; "413 Payload Too Large"
// for 600; "415 Unsupported Media Type" for a refused extension (975); "507
// Insufficient Storage" when the disk is full or a write to it failed (605,
// 970); "400 Bad Request" for a body that is empty, cut short or broken off
// (920, 950, 651); "500 Internal Server Error" for everything else.
std::string_view HttpStatusFor(std::string_view code);

}  // namespace qxl
