#include "outcome/dispatch.h"

#include "actions/notice_mail.h"
#include "actions/virus_scan.h"
#include "config/config_keys.h"
#include "intake/local_file.h"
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

    // The JSON answer names no file that is removed below.
    if (result == IntakeResult::NoDelimiter) req.parts.Forget(info.LocalFilename);
    // A file cut short is gone before the answer, which then names no
    // stored file for it and cannot race a retry of the same name.
    RemoveUnfinishedLocalFile(req);
    // What earlier parts stored stays (as with every failure of a later
    // part), so it is scanned as a stored upload's files are.
    if (req.awaitsScan) {
        AnswerFailureAfterScans(req, answer, details);
        return;
    }
    Respond(req, answer, details);
}

}  // namespace qxl
