// SPDX-License-Identifier: Apache-2.0
#include "outcome/upload_needs.h"

#include "actions/scan_verdict.h"
#include "actions/upload_event.h"
#include "log/json_log.h"
#include "outcome/answer_format.h"
#include "outcome/redirect.h"

namespace qxl {

void SettleUploadNeeds(Request& req) {
    req.answersJson = PrefersJson(req);
    req.awaitsScan = ScanVerdictAwaited(req.settings);
    const std::string& ok = req.policy().ok;
    const std::string& violation = req.policy().violation;
    const std::string& error = req.policy().error;
    const char* query = req.ecb->lpszQueryString;
    // The site's backend hears of every part, with its checksum; the JSON
    // log has a record per part.
    const bool tellsTheSite = WebhookOn(req);
    req.recordsParts = req.answersJson || req.awaitsScan || tellsTheSite ||
                       !req.policy().jsonLogFile.empty() ||
                       AsksForVariable(kStoredNameVariable, query, {ok, violation, error});
    // An object in a bucket carries its digest: hashed as it is parsed, not
    // read a second time.
    req.hashesFiles = tellsTheSite || req.store.on ||
                      AsksForVariable(kFileSha256Variable, query, {ok, violation, error});
}

}  // namespace qxl
