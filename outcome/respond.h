// Carries out a row of the verdict table: its access-log lines, then its
// answer to the browser.
#pragma once

#include <string>
#include <system_error>

#include "outcome/verdict_table.h"
#include "pages/page.h"
#include "request/request.h"

namespace qxl {

// The Ok, Violation and Error URLs as read once the parse is over.
struct ResultUrls {
    std::string ok, violation, error;
};

// What a row may need besides the request.
struct AnswerDetails {
    std::error_code error;             // the saved errno the verdict carries
    const Page* page = nullptr;        // for Reply::StatusPage
    const ResultUrls* urls = nullptr;  // for RedirectOk, RedirectViolation, RedirectError
    const std::string* file = nullptr;  // the file field, in place of LocalFilename

    static AnswerDetails Failed(std::error_code error) {
        AnswerDetails d;
        d.error = error;
        return d;
    }
    static AnswerDetails Showing(const Page& page) {
        AnswerDetails d;
        d.page = &page;
        return d;
    }
    static AnswerDetails AboutFile(const std::string& file) {
        AnswerDetails d;
        d.file = &file;
        return d;
    }
    static AnswerDetails RedirectingTo(const ResultUrls& urls) {
        AnswerDetails d;
        d.urls = &urls;
        return d;
    }
};

// The text of the answer's error page, with the saved errno where it shows one.
std::string PageTextOf(const Answer& answer, const AnswerDetails& details);

// The answer's access-log line(s).
void LogAnswer(const Request& req, const Answer& answer, const AnswerDetails& details = {});

// The answer to the browser.
void SendAnswer(const Request& req, const Answer& answer, const AnswerDetails& details = {});

// LogAnswer, then SendAnswer.
void Respond(const Request& req, const Answer& answer, const AnswerDetails& details = {});

}  // namespace qxl
