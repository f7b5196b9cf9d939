// SPDX-License-Identifier: Apache-2.0
// The answer for scripts: one JSON object with the upload's result, every
// file part and the form fields, under an HTTP status that fits the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/upload_parts.h"
#include "outcome/answer_details.h"
#include "outcome/verdict_table.h"
#include "request/request.h"

namespace qxl {

// {"code","message","upload_id","files":[{"field","client_name",
// "stored_name","size","sha256","code","message"}],"fields":[{"name","value"}]}
// upload_id is null before the upload has one; stored_name (the stored
// file's name in its directory) is null when no file of the part stays, size
// null until a part is complete; sha256 is present only when computed.
// With siteMessage (a refusal by the site's authorization call), also
// "site_message". With facts (an event for the site's backend), also each stored file's
// "path" relative to the target folder, and "user" (null when nobody signed
// in), "client_address", "mount" and "source" ("form" or "resumable").
struct EventFacts {
    std::optional<std::string> user;
    std::string clientAddress, mount, source, targetDirectory;
};
std::string JsonAnswerText(std::string_view code, std::string_view message,
                           const std::optional<std::string>& uploadId, const UploadParts& parts,
                           const EventFacts* facts = nullptr, const std::string* siteMessage = nullptr);

// The data of the event an answer's row makes for the site's backend;
// source "form", or "resumable" (also whenever the answer is held for the
// resumable protocol's own).
std::string EventDataOf(const Request& req, const Answer& answer, const AnswerDetails& details,
                        std::string_view source = "form");

// The recorded parts, each with its result: its own, else the answer's for
// the last part when the parse ended on it, else a stored part's.
UploadParts PartsWithResults(const Request& req, const Answer& answer, const AnswerDetails& details);

// The JSON text SendJsonAnswer sends for the answer's row.
std::string JsonAnswerOf(const Request& req, const Answer& answer, const AnswerDetails& details);

// Sends the answer's row as JSON under the row's HTTP status: its code and
// message (an error page's number and text for a row without a log line),
// the upload identifier, the recorded parts and fields. A part with no
// result of its own is the last one when the parse ended on it, else a
// stored part.
void SendJsonAnswer(const Request& req, const Answer& answer, const AnswerDetails& details);

}  // namespace qxl
