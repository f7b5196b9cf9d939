// The virus scan that is waited for (VirusScanWait): every file the upload
// stored whole is scanned, whatever ended the parse, within one deadline for
// them all.
#pragma once

#include "outcome/respond.h"
#include "outcome/verdict_table.h"
#include "request/request.h"

namespace qxl {

// A stored upload: scans every file. When all are clean: the "200" line, a
// "250" line per file, the mail, and `stored`'s answer. Otherwise every file
// that is not clean is removed with its own line (985 infected, 992 failed,
// 993 timed out, 991 not started), clean files stay with their "250" line,
// no mail goes out, and the upload is answered with 985 when any file was
// infected, else with the first failure.
void AnswerAfterScans(Request& req, const Answer& stored, const AnswerDetails& details);

// A parse that ended with a failure after earlier parts stored files: the
// failure's line, then those files scanned as above (a line each, files that
// are not clean removed), no mail. The answer is 985 when any file was
// infected (a virus outranks the part's failure), else the failure's own.
void AnswerFailureAfterScans(Request& req, const Answer& failure, const AnswerDetails& details);

}  // namespace qxl
