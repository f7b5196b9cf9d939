// SPDX-License-Identifier: Apache-2.0
#include "outcome/tus_answer.h"

#include <type_traits>
#include <variant>

#include "common/text.h"
#include "outcome/answer.h"
#include "outcome/answer_format.h"
#include "outcome/json_answer.h"
#include "outcome/respond.h"
#include "outcome/result_log.h"
#include "outcome/verdict_table.h"
#include "platform/file.h"
#include "resumable/tus_handler.h"

namespace qxl {
namespace {

constexpr int kHttpOk = 200;
constexpr int kHttpNoContent = 204;
constexpr int kHttpSeeOther = 303;

std::string HeaderText(const std::vector<HeaderField>& headers) {
    std::string text;
    for (const HeaderField& h : headers) text += h.name + ": " + h.value + "\r\n";
    return text;
}

void AddResultHeaders(std::vector<HeaderField>& headers, const UploadResult& result) {
    headers.push_back({kStatusHeader, result.code});
    headers.push_back({kMessageHeader, result.message});
    if (!result.uploadId.empty()) headers.push_back({kUploadIdHeader, result.uploadId});
    // Percent-encoded: a name in UTF-8 (or Latin-1) stays a valid field value.
    if (!result.storedName.empty())
        headers.push_back({kStoredNameHeader, QueryEncode(result.storedName)});
    if (!result.url.empty()) headers.push_back({kResultUrlHeader, result.url});
}

// An answer that carries a result: JSON when asked for and there is some,
// else the message in a line.
void SendResult(const Request& req, int status, std::vector<HeaderField> headers,
                const UploadResult& result, bool headOnly) {
    AddResultHeaders(headers, result);
    if (headOnly || status == kHttpNoContent) {
        SendStatusAnswer(req, status, HeaderText(headers), {});
    } else if (!result.json.empty() && PrefersJson(req)) {
        SendStatusAnswer(req, status, HeaderText(headers), result.json, "application/json");
    } else {
        SendStatusAnswer(req, status, HeaderText(headers), result.message + "\n");
    }
}

// The end of an upload of the IETF protocol: what its target, the form
// endpoint, answers a form of that one file: the JSON a script asked for,
// else the redirect to the result page (303, so that the client fetches it
// with GET whichever method brought the last byte), else the message.
void SendTargetAnswer(const Request& req, std::vector<HeaderField> headers,
                      const UploadResult& result, bool headOnly) {
    AddResultHeaders(headers, result);
    const int status = result.httpStatus != 0 ? result.httpStatus : kHttpOk;
    if (!result.json.empty() && PrefersJson(req)) {
        SendStatusAnswer(req, status, HeaderText(headers), headOnly ? std::string() : result.json,
                         "application/json");
    } else if (!result.url.empty()) {
        headers.push_back({"Location", result.url});
        SendStatusAnswer(req, kHttpSeeOther, HeaderText(headers), {});
    } else {
        SendStatusAnswer(req, status, HeaderText(headers), headOnly ? std::string() : result.message + "\n");
    }
}

Answer RowOf(const TusStep& step) {
    return std::visit(
        [](const auto& verdict) -> Answer {
            // AnswerFor has no overload for monostate, so this branch must be settled at compile
            // time; a step without a verdict is answered as 999.
            if constexpr (std::is_same_v<std::decay_t<decltype(verdict)>, std::monostate>) {
                return AnswerFor(CommandVerdict::InternalError);
            } else {
                return AnswerFor(verdict);
            }
        },
        step.verdict);
}

void AnswerRefusal(const Request& req, const TusStep& step) {
    const Answer row = RowOf(step);
    AnswerDetails details = AnswerDetails::Failed(step.error);
    if (!step.siteMessage.empty()) details.siteMessage = &step.siteMessage;
    SetLogData(req, ServerLogDataOf(req, row));
    LogAnswer(req, row, details);
    // The site hears of a refused resumable upload as of a refused form.
    TellTheSiteOf(req, row, details);
    ReportedResult reported = ReportedResultOf(row, details);
    UploadResult result;
    result.code = std::move(reported.code);
    result.message = std::move(reported.message);
    result.uploadId = req.info.UploadId;
    if (PrefersJson(req)) result.json = JsonAnswerOf(req, row, details);
    SendResult(req, step.status != 0 ? step.status : row.httpStatus, step.headers, result,
               step.headOnly);
}

}  // namespace

UploadResult ResultOfUpload(const Request& req, const HeldAnswer& held, int successStatus) {
    UploadResult result;
    result.code = held.code;
    result.message = held.message;
    result.uploadId = req.info.UploadId;
    // Only the first file names the result; without a stored path the name stays empty and its
    // header is omitted.
    if (!req.parts.files.empty() && !req.parts.files.front().storedPath.empty())
        result.storedName = platform::BaseName(req.parts.files.front().storedPath);
    result.url = held.url;
    result.json = held.json;
    result.httpStatus = held.httpStatus;
    // A row status of 200 marks a stored upload. Success 204 with held JSON becomes 200, since
    // SendResult would drop the body under 204; without JSON it stays 204, and 201 stays 201. A
    // failed row such as 507 keeps its own status.
    if (held.httpStatus == kHttpOk)
        result.httpStatus =
            successStatus == kHttpNoContent && !held.json.empty() ? kHttpOk : successStatus;
    return result;
}

// Uses the same row that AnswerResumable logs for an abandoned step, so log and client both see
// 999; URL and JSON stay empty.
UploadResult ResultOfAbandoned(const Request& req) {
    const Answer row = AnswerFor(CommandVerdict::InternalError);
    UploadResult result;
    result.code = std::string(row.code);
    result.message = row.message;
    result.uploadId = req.info.UploadId;
    result.httpStatus = row.httpStatus;
    return result;
}

void AnswerResumable(const Request& req, const TusStep& step) {
    switch (step.kind) {
        case TusStepKind::Answer:
            // A refusal of the protocol's own is counted by its row.
            if (!step.label.empty()) SetLogData(req, step.label);
            if (!step.contentType.empty())
                SendStatusAnswer(req, step.status, HeaderText(step.headers),
                                 step.headOnly ? std::string() : step.text, step.contentType.c_str());
            else
                SendStatusAnswer(req, step.status, HeaderText(step.headers),
                                 step.headOnly ? std::string() : step.text);
            return;
        case TusStepKind::Refusal: AnswerRefusal(req, step); return;
        case TusStepKind::Abandoned:
            SetLogData(req, ServerLogDataOf(req, AnswerFor(CommandVerdict::InternalError)));
            LogAnswer(req, AnswerFor(CommandVerdict::InternalError));
            [[fallthrough]];
        case TusStepKind::Completion:
        case TusStepKind::Finished:
            if (step.asTarget) {
                SendTargetAnswer(req, step.headers, step.finished, step.headOnly);
                return;
            }
            // HEAD learns the result with 200; a piece hears it as it was told.
            SendResult(req, step.headOnly ? kHttpOk : step.finished.httpStatus, step.headers,
                       step.finished, step.headOnly);
            return;
    }
}

}  // namespace qxl
