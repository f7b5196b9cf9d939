// SPDX-License-Identifier: Apache-2.0
// Answers a parsed upload from the verdicts of its stages: the result line,
// the lines of the follow-up actions, and the redirect (or JSON answer).
// Acts on nothing: the driver has run the actions by then.
#pragma once

#include <optional>
#include <vector>

#include "actions/mail_result.h"
#include "actions/virus_scan.h"
#include "intake/intake_result.h"
#include "request/request.h"

namespace qxl {

struct UploadVerdicts {
    IntakeResult intake = IntakeResult::Stored;
    std::optional<ScanResult> scan;  // the detached scan of a stored upload
    std::vector<FileScan> waited;    // VirusScanWait: the verdict on each stored file
    std::optional<MailResult> mail;  // the notice mail, when it was sent
};

// Without a waited scan: the result's line, then the scan's and the mail's
// lines, and the result's answer.
// With one (verdicts.waited from every file stored whole): a stored upload
// all of whose files may stay gets its "200" line, a "250" line per file,
// the mail's line and the Ok answer; otherwise every file gets its line
// (985, 992, 993, 991 for those removed) and the answer is 985 when any file
// was infected, else the first failure. A parse that failed logs its own
// line first and answers with it unless a virus outranks it.
void AnswerUpload(Request& req, const UploadVerdicts& verdicts);

}  // namespace qxl
