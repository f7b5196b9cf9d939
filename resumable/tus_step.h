// SPDX-License-Identifier: Apache-2.0
// What the resumable protocol decided for one request; outcome/tus_answer.h
// answers it (and, for an upload's end, runs the same outcome as a form
// upload's).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "actions/authorize.h"
#include "intake/admission.h"
#include "intake/held_file.h"
#include "intake/intake_result.h"
#include "intake/spool.h"
#include "kit/http_fields.h"
#include "resumable/unfinished_uploads.h"
#include "resumable/upload_record.h"
#include "resumable/upload_store.h"

namespace qxl {

using qxkit::HeaderField;

enum class TusStepKind {
    Answer,      // status, headers and text, as they stand (no access-log line)
    Refusal,     // refused as a form upload would be: verdict's log line and code
    Completion,  // every byte is in and the file placed or refused: `result`
    Finished,    // an upload that ended earlier: its recorded result again
    Abandoned,   // its completion was cut off (the process died): it ends as an internal error
};

class PieceRead;

struct TusStep {
    TusStepKind kind = TusStepKind::Answer;
    // Answer and Refusal: the status (0 for a Refusal: the table's);
    // Completion: the status of a success (201 for a creation, else 204);
    // Finished and Abandoned: the status to answer with (200 for HEAD).
    int status = 200;
    std::vector<HeaderField> headers;  // Tus-Resumable, CORS, Location, Upload-Offset, ...
    std::string text;                 // Answer: why, in a line, for a refusal
    bool headOnly = false;            // the answer has no body (HEAD)
    std::string contentType;          // Answer: the text's type; empty: plain text
    // Answer: the catalogue row's label (resumable/protocol_errors.h), the
    // server's log data for it; empty for an answer that refuses nothing.
    std::string_view label;
    // Completion and Finished of the IETF protocol: answered as the upload's
    // target would have answered a form of that one file (its redirect or
    // JSON), not with the protocol's own status.
    bool asTarget = false;

    // Refusal: the verdict whose row it is, and the errno its line shows.
    std::variant<std::monostate, Admission, IntakeResult, SpoolResult, AuthorizeVerdict,
                 SlotVerdict>
        verdict;
    std::error_code error;
    std::string siteMessage;  // Refusal by the site's authorization call: what it said

    IntakeResult result = IntakeResult::Stored;  // Completion
    std::string formBody;  // Completion of a form's body: the whole body, for the form parse
    std::string query;                           // Completion: the creating request's query
    std::optional<HeldUpload> upload;  // Completion, Abandoned: held until its result is saved
    HeldFiles held;                    // Completion with a waited scan: the file, unnamed until it passes
    UploadResult finished;             // Finished
    // Set while the request's body is still to be read into the upload: no
    // answer yet; the piece's continuation gives the step to answer.
    std::shared_ptr<PieceRead> reading;
};

}  // namespace qxl
