// SPDX-License-Identifier: Apache-2.0
// Carries out a row of the verdict table: its access-log lines, then its
// answer to the browser; sends the extension's own pages; and settles,
// before the body is read, what the answer will need of the parse.
#pragma once

#include <string>
#include <string_view>

#include "outcome/answer_details.h"
#include "outcome/verdict_table.h"
#include "request/request.h"

namespace qxl {

// The text of the answer's error page, with the saved errno where it shows one.
std::string PageTextOf(const Answer& answer, const AnswerDetails& details);

// The code and message a script or a resumable client is told: the row's
// access-log code and message, or for a row without a line its page's
// number and text.
struct ReportedResult {
    std::string code;
    std::string message;
};
ReportedResult ReportedResultOf(const Answer& answer, const AnswerDetails& details);

// The answer's access-log line(s).
void LogAnswer(const Request& req, const Answer& answer, const AnswerDetails& details = {});

// The answer to the browser. With webhooks on, the event of an answer that
// ends an upload is queued first (an upload whose event cannot be queued is
// undone and answered 994).
void SendAnswer(const Request& req, const Answer& answer, const AnswerDetails& details = {});

// The event of a resumable upload's refusal, which stored nothing and is
// answered by the protocol: queued with webhooks on, a failure only logged.
void TellTheSiteOf(const Request& req, const Answer& answer, const AnswerDetails& details);

// LogAnswer, then SendAnswer.
void Respond(const Request& req, const Answer& answer, const AnswerDetails& details = {});

// The plan of the request's upload: answersJson (the client prefers JSON,
// outcome/answer_format.h), awaitsScan (VirusScanWait), parts kept (for
// either of them, for the site's webhook or the JSON log, or when the query
// or a "javascript:" URL shows !QXL_STORED_NAME) and checksums (for the
// webhook, a bucket target, or when the query or such a URL shows
// !QXL_FILE_SHA256).
UploadPlan PlanUpload(const Request& req);

// The extension's own pages, built by pages/, with status 200.
// The error page for a number and a one-line message.
void ShowErrorPage(const Request& req, std::string_view message, int number);
// The /about page.
void ShowAboutPage(const Request& req);
// The /dump page.
void ShowDumpPage(const Request& req);
// /initstatus with the progress page switched off.
void ShowStatusDisabledPage(const Request& req);

}  // namespace qxl
