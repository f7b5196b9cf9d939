// A stored upload whose scan verdict is waited for (VirusScanWait).
#pragma once

#include "outcome/respond.h"
#include "outcome/verdict_table.h"
#include "request/request.h"

namespace qxl {

// Scans every file the upload stored, one after the other, each within the
// timeout. When all are clean: the "200" line, a "250" line per file, the
// mail, and `stored`'s answer. Otherwise every file that is not clean is
// removed with its own line (985 infected, 992 failed, 993 timed out, 991
// not started), clean files stay with their "250" line, no mail goes out,
// and the upload is answered with 985 when any file was infected, else with
// the first failure.
void AnswerAfterScans(Request& req, const Answer& stored, const AnswerDetails& details);

}  // namespace qxl
