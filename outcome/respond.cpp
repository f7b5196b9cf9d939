#include "outcome/respond.h"

#include "common/text.h"
#include "outcome/answer.h"
#include "outcome/json_answer.h"
#include "outcome/redirect.h"
#include "outcome/show_pages.h"

namespace qxl {
namespace {

// The redirect after the parse: the query's variables substituted into a
// "javascript:" URL itself, else appended as its query.
void SendResultRedirect(const Request& req, const std::string& url, std::string_view code) {
    if (IsJavascriptUrl(url)) {
        ComposeRedirect(req, SubstituteInUrl(req, url, code), req.info.FormFields, std::nullopt);
    } else {
        ComposeRedirect(req, url, req.info.FormFields, SubstituteQuery(req, code));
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
        case Reply::DumpPage: return false;
    }
    return false;
}

}  // namespace

std::string PageTextOf(const Answer& answer, const AnswerDetails& details) {
    return answer.pageShowsSystemError ? Format("%s (%d).", answer.pageText, details.error.value())
                                       : std::string(answer.pageText);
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
}

void SendAnswer(const Request& req, const Answer& answer, const AnswerDetails& details) {
    // The server's own log and counters learn the result without parsing
    // the answer: its code, or the page's number where no line is logged.
    if (!answer.code.empty())
        SetLogData(req, answer.code);
    else if (answer.pageNumber != 0)
        SetLogData(req, std::to_string(answer.pageNumber));
    // A script that asked for JSON gets it in place of the page or redirect
    // that ends an upload.
    if (req.answersJson && EndsAnUpload(answer.reply)) {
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
        case Reply::ErrorPage:
            ShowErrorPage(req, PageTextOf(answer, details), answer.pageNumber);
            break;
        case Reply::SpoolErrorRedirect: ErrorRedirect(req, req.errorUrl, answer.code); break;
        case Reply::RedirectOk:
        case Reply::RedirectViolation:
        case Reply::RedirectError: {
            if (details.urls == nullptr) break;
            const ResultUrls& urls = *details.urls;
            const std::string& url = answer.reply == Reply::RedirectOk          ? urls.ok
                                     : answer.reply == Reply::RedirectViolation ? urls.violation
                                                                                : urls.error;
            SendResultRedirect(req, url, answer.code);
            break;
        }
    }
}

void Respond(const Request& req, const Answer& answer, const AnswerDetails& details) {
    LogAnswer(req, answer, details);
    SendAnswer(req, answer, details);
}

}  // namespace qxl
