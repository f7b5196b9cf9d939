// SPDX-License-Identifier: Apache-2.0
#include "outcome/respond.h"

#include "actions/upload_event.h"
#include "actions/virus_scan.h"
#include "common/text.h"
#include "intake/object_target.h"
#include "log/json_log.h"
#include "outcome/answer.h"
#include "outcome/answer_format.h"
#include "outcome/json_answer.h"
#include "outcome/redirect.h"
#include "outcome/result_log.h"
#include "pages/pages.h"
#include "pages/status_page.h"
#include "platform/file.h"

namespace qxl {
namespace {

// The redirect after the parse: the query's variables substituted into a
// "javascript:" URL itself, else appended as its query.
std::string ResultUrl(const Request& req, const std::string& url, std::string_view code) {
    if (IsJavascriptUrl(url)) {
        return ComposeRedirectUrl(SubstituteInUrl(req, url, code), req.info.FormFields,
                                  std::nullopt);
    }
    return SignedRedirectUrl(req, ComposeRedirectUrl(url, req.info.FormFields, SubstituteQuery(req, code)));
}

// The Ok, Violation or Error URL of a row that redirects; nullptr for others.
const std::string* RowUrl(const Answer& answer, const AnswerDetails& details) {
    if (details.urls == nullptr) return nullptr;
    switch (answer.reply) {
        case Reply::RedirectOk: return &details.urls->ok;
        case Reply::RedirectViolation: return &details.urls->violation;
        case Reply::RedirectError: return &details.urls->error;
        default: return nullptr;
    }
}

// The replies an upload can end with: a script may have them as JSON.
bool EndsAnUpload(Reply reply) {
    switch (reply) {
        case Reply::ErrorPage:
        case Reply::RedirectOk:
        case Reply::RedirectViolation:
        case Reply::RedirectError:
        case Reply::SpoolErrorRedirect: return true;
        case Reply::None:
        case Reply::StatusPage:
        case Reply::StatusDisabledPage:
        case Reply::AboutPage:
        case Reply::DumpPage:
        case Reply::Preflight: return false;
    }
    return false;
}

// A resumable upload's end: what its own answer needs, kept for it.
void HoldAnswer(const Request& req, const Answer& answer, const AnswerDetails& details) {
    HeldAnswer& held = *req.heldAnswer;
    held.held = true;
    ReportedResult reported = ReportedResultOf(answer, details);
    held.code = std::move(reported.code);
    held.message = std::move(reported.message);
    held.httpStatus = answer.httpStatus;
    const std::string* url = RowUrl(answer, details);
    held.url = url != nullptr ? ResultUrl(req, *url, answer.code) : std::string();
    if (req.plan.answersJson) held.json = JsonAnswerOf(req, answer, details);
}

}  // namespace

std::string PageTextOf(const Answer& answer, const AnswerDetails& details) {
    return answer.pageShowsSystemError ? Format("%s (%d).", answer.pageText, details.error.value())
                                       : std::string(answer.pageText);
}

ReportedResult ReportedResultOf(const Answer& answer, const AnswerDetails& details) {
    if (answer.code.empty())
        return {std::to_string(answer.pageNumber), PageTextOf(answer, details)};
    return {std::string(answer.code), answer.message};
}

void LogAnswer(const Request& req, const Answer& answer, const AnswerDetails& details) {
    if (answer.code.empty()) return;
    const std::string id = answer.logsId ? req.info.UploadId : std::string(kUnknown);
    const std::string file = !answer.logsFile      ? std::string(kUnknown)
                             : details.file != nullptr ? *details.file
                                                       : req.info.LocalFilename;
    req.Log(id, file, answer.code, answer.message);
    if (answer.logsSystemError)
        req.Log(id, kUnknown, std::to_string(details.error.value()), "GetLastError returned value.");
    LogResultAsJson(req, answer, details, file);
}

namespace {

void SendAnswerOnly(const Request& req, const Answer& answer, const AnswerDetails& details);

// Whether any file of the upload has its name.
bool AnyStored(const Request& req) {
    for (const UploadedFile& file : req.parts.files)
        if (!file.storedPath.empty()) return true;
    return false;
}

// The site's backend hears of every answer that ends an upload, the event
// on disk before the answer goes out. One that cannot be queued undoes an
// upload that stored files (they are removed, the answer says why); a
// refusal goes out as it is, its failure logged.
bool QueuedOrUndone(const Request& req, const Answer& answer, const AnswerDetails& details) {
    const Answer undone = AnswerFor(EventVerdict::NotQueued);
    // The refusals for an event that cannot be queued have no event of their own.
    if (answer.code.empty() || answer.code == undone.code || !EndsAnUpload(answer.reply) || !WebhookOn(req))
        return true;
    const std::error_code error = QueueUploadEvent(req, EventDataOf(req, answer, details));
    if (!error) return true;
    AnswerDetails why = details;
    why.error = error;
    LogAnswer(req, undone, why);
    if (!AnyStored(req) || details.urls == nullptr) return true;
    // Answers go out through const views of the request, which is this
    // call's own: the answer that undoes the upload shows its files gone.
    for (UploadedFile& file : const_cast<Request&>(req).parts.files) {
        if (file.storedPath.empty()) continue;
        RemoveStoredFile(req, file.storedPath);
        file.storedPath.clear();
        file.code = std::string(undone.code);
        file.message = undone.message;
    }
    SendAnswerOnly(req, undone, details);
    return false;
}

}  // namespace

void SendAnswer(const Request& req, const Answer& answer, const AnswerDetails& details) {
    if (QueuedOrUndone(req, answer, details)) SendAnswerOnly(req, answer, details);
}

void TellTheSiteOf(const Request& req, const Answer& answer, const AnswerDetails& details) {
    const Answer undone = AnswerFor(EventVerdict::NotQueued);
    if (answer.code.empty() || answer.code == undone.code || !WebhookOn(req)) return;
    if (const std::error_code error = QueueUploadEvent(req, EventDataOf(req, answer, details, "resumable"))) {
        AnswerDetails why = details;
        why.error = error;
        LogAnswer(req, undone, why);
    }
}

namespace {

void SendAnswerOnly(const Request& req, const Answer& answer, const AnswerDetails& details) {
    // The server's own log and counters learn the result without parsing
    // the answer: its code (with the upload id), or the page's number where
    // no line is logged.
    if (!answer.code.empty())
        SetLogData(req, ServerLogDataOf(req, answer));
    else if (answer.pageNumber != 0)
        SetLogData(req, std::to_string(answer.pageNumber));
    if (req.heldAnswer != nullptr && EndsAnUpload(answer.reply)) {
        HoldAnswer(req, answer, details);
        return;
    }
    // A script that asked for JSON gets it in place of the page or redirect
    // that ends an upload.
    if (req.plan.answersJson && EndsAnUpload(answer.reply)) {
        SendJsonAnswer(req, answer, details);
        return;
    }
    switch (answer.reply) {
        case Reply::None: break;
        case Reply::StatusPage:
            if (details.page != nullptr) SendPage(req, *details.page);
            break;
        case Reply::StatusDisabledPage: ShowStatusDisabledPage(req); break;
        case Reply::AboutPage: ShowAboutPage(req); break;
        case Reply::DumpPage: ShowDumpPage(req); break;
        case Reply::Preflight: SendPreflight(req); break;
        case Reply::ErrorPage:
            ShowErrorPage(req, PageTextOf(answer, details), answer.pageNumber);
            break;
        case Reply::SpoolErrorRedirect: ErrorRedirect(req, req.errorUrl, answer.code); break;
        case Reply::RedirectOk:
        case Reply::RedirectViolation:
        case Reply::RedirectError:
            if (const std::string* url = RowUrl(answer, details))
                SendRedirect(req, ResultUrl(req, *url, answer.code));
            break;
    }
}

}  // namespace

void Respond(const Request& req, const Answer& answer, const AnswerDetails& details) {
    LogAnswer(req, answer, details);
    SendAnswer(req, answer, details);
}

UploadPlan PlanUpload(const Request& req) {
    UploadPlan plan;
    plan.answersJson = PrefersJson(req);
    plan.awaitsScan = ScanVerdictAwaited(req.settings);
    const std::string& ok = req.policy().ok;
    const std::string& violation = req.policy().violation;
    const std::string& error = req.policy().error;
    const char* query = req.query.c_str();
    // The site's backend hears of every part, with its checksum; the JSON
    // log has a record per part.
    const bool tellsTheSite = WebhookOn(req);
    plan.keep.parts = plan.answersJson || plan.awaitsScan || tellsTheSite ||
                      !req.policy().jsonLogFile.empty() ||
                      AsksForVariable(kStoredNameVariable, query, {ok, violation, error});
    // An object in a bucket carries its digest: hashed as it is parsed, not
    // read a second time.
    plan.keep.checksums = tellsTheSite || req.store.on ||
                          AsksForVariable(kFileSha256Variable, query, {ok, violation, error});
    return plan;
}

void ShowErrorPage(const Request& req, std::string_view message, int number) {
    SendPage(req, ErrorPage(req.VariableOrMarker("SCRIPT_NAME"), message, number));
}

void ShowAboutPage(const Request& req) {
    SendPage(req, AboutPage(req.VariableOrMarker("SERVER_SOFTWARE"),
                            req.VariableOrMarker("SERVER_PROTOCOL")));
}

void ShowDumpPage(const Request& req) { SendPage(req, DumpPage(req)); }

void ShowStatusDisabledPage(const Request& req) { SendPage(req, StatusDisabledPage()); }

}  // namespace qxl
