/*
 * Turns an intake result into log lines and one answer to the browser. A stored upload that awaits
 * its scan is handed over whole to AnswerAfterScans. Otherwise its own line, the virus scan and
 * the notice mail come in that order, before the answer is sent; other results go straight to
 * Respond.
 */
#include "outcome/dispatch.h"

#include "actions/notice_mail.h"
#include "actions/virus_scan.h"
#include "config/config_keys.h"
#include "outcome/respond.h"
#include "outcome/scan_wait.h"
#include "outcome/verdict_table.h"

namespace qxl {

void DispatchOutcome(Request& req, IntakeResult result) {
    ResultUrls urls;
    urls.violation = req.Read(key::Violation);
    urls.ok = req.Read(key::Ok);
    urls.error = req.Read(key::Error);
    const Answer answer = AnswerFor(result);
    // The details hold a pointer to urls, not a copy, so urls must stay alive until the answer is
    // sent.
    const AnswerDetails details = AnswerDetails::RedirectingTo(urls);
    const UploadInfo& info = req.info;

    if (result == IntakeResult::Stored) {
        if (req.awaitsScan) {
            AnswerAfterScans(req, answer, details);
            return;
        }
        LogAnswer(req, answer);
        LogAnswer(req, AnswerFor(RunVirusScan(req.settings, info.LocalFilename)));
        LogAnswer(req, AnswerFor(SendNoticeMail(req.settings, info.LocalFilename)));
        SendAnswer(req, answer, details);
        return;
    }

    // A file part that failed left no file (intake/local_file.h), so the
    // answer names none for it.
    Respond(req, answer, details);
}

}  // namespace qxl
