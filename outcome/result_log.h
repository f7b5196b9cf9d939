// SPDX-License-Identifier: Apache-2.0
// The JSON log's records for an answer (log/json_log.h): one per file part
// the upload carried, with the part's own result, or one for the answer
// when there is no part (a refusal before the parse, a resumable upload).
#pragma once

#include <string_view>

#include "outcome/answer_details.h"
#include "outcome/verdict_table.h"
#include "request/request.h"

namespace qxl {

// file is what the access-log line names ("Unknown" for none).
void LogResultAsJson(const Request& req, const Answer& answer, const AnswerDetails& details,
                     std::string_view file);

// What the server may log for the answer (lpszLogData): its code, and the
// upload id beside it where the access line names one ("200 upload=1515098112"),
// so that the server's log line leads to the extension's.
std::string ServerLogDataOf(const Request& req, const Answer& answer);

}  // namespace qxl
