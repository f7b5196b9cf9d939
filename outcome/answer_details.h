// SPDX-License-Identifier: Apache-2.0
// What a row of the verdict table may need besides the request: the saved
// errno, the page to show, the result URLs, the file a line is about.
#pragma once

#include <string>
#include <system_error>

#include "pages/pages.h"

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
    // What the site said with its refusal (978): the JSON answer's site_message.
    const std::string* siteMessage = nullptr;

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

}  // namespace qxl
