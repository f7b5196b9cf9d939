// SPDX-License-Identifier: Apache-2.0
// The one table of answers: for each verdict of the stages, the access-log
// line it leaves and what the browser gets.
#pragma once

#include <string_view>

#include "actions/authorize.h"
#include "actions/mail_result.h"
#include "actions/upload_event.h"
#include "actions/virus_scan.h"
#include "intake/admission.h"
#include "intake/intake_result.h"
#include "intake/spool.h"
#include "resumable/unfinished_uploads.h"

namespace qxl {

// The requests that carry no upload, as the driver settles them.
enum class CommandVerdict {
    NoConfiguration,  // no configuration file could be named
    ConfigurationUnreadable,  // it exists but cannot be read: nothing runs on defaults
    InternalError,    // an exception ended the request (no memory, a fault)
    DumpShown,
    DumpRefused,      // EnableDump is not "1"
    AboutShown,
    StatusStarted,    // /initstatus with the progress page on
    StatusDisabled,   // /initstatus with the progress page off
    Preflight,        // a browser asks whether another site's page may post
};

enum class Reply {
    None,                // the browser gets nothing for this verdict
    StatusPage,          // the first progress page, as the driver built it
    StatusDisabledPage,
    AboutPage,
    DumpPage,
    Preflight,           // 204 with what a listed origin may send
    ErrorPage,           // the error page with pageNumber and pageText
    RedirectOk,          // the Ok, Violation or Error URL as read after the
    RedirectViolation,   // parse, with the query's variables substituted
    RedirectError,
    SpoolErrorRedirect,  // the Error URL read when the spool started; a
                         // "javascript:" one goes without substitution
};

struct Answer {
    std::string_view code;         // access-log code; empty: no log line
    const char* message = "";      // access-log message
    bool logsId = false;           // id field: the upload identifier, else "Unknown"
    bool logsFile = false;         // file field: LocalFilename, else "Unknown"
    bool logsSystemError = false;  // a second line: the saved errno, "GetLastError returned value."
    Reply reply = Reply::None;
    int pageNumber = 0;
    const char* pageText = "";
    bool pageShowsSystemError = false;  // pageText then ends in " (<errno>)."
    int httpStatus = 500;          // the status of the JSON answer for scripts
};

Answer AnswerFor(CommandVerdict verdict);
Answer AnswerFor(Admission verdict);
Answer AnswerFor(SpoolResult verdict);
Answer AnswerFor(IntakeResult verdict);
Answer AnswerFor(ScanResult verdict);
// A waited scan's verdict on one stored file; the file field is that file.
Answer AnswerFor(ScanVerdict verdict);
Answer AnswerFor(MailResult verdict);
Answer AnswerFor(EventVerdict verdict);
// Refused (978) or unanswered (979) by the site's authorization call.
Answer AnswerFor(AuthorizeVerdict verdict);
// A resumable creation refused by a cap of unfinished uploads.
Answer AnswerFor(SlotVerdict verdict);

}  // namespace qxl
