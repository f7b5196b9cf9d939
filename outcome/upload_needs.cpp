// SPDX-License-Identifier: Apache-2.0
#include "outcome/upload_needs.h"

#include "actions/upload_event.h"
#include "actions/virus_scan.h"
#include "log/json_log.h"
#include "outcome/answer_format.h"
#include "outcome/redirect.h"

namespace qxl {

UploadPlan PlanUpload(const Request& req) {
    UploadPlan plan;
    plan.answersJson = PrefersJson(req);
    plan.awaitsScan = ScanVerdictAwaited(req.settings);
    const std::string& ok = req.policy().ok;
    const std::string& violation = req.policy().violation;
    const std::string& error = req.policy().error;
    const char* query = req.query.c_str();
    // The site's backend hears of every part, with its checksum; the JSON
    // log has a record per part.
    const bool tellsTheSite = WebhookOn(req);
    plan.keep.parts = plan.answersJson || plan.awaitsScan || tellsTheSite ||
                      !req.policy().jsonLogFile.empty() ||
                      AsksForVariable(kStoredNameVariable, query, {ok, violation, error});
    // An object in a bucket carries its digest: hashed as it is parsed, not
    // read a second time.
    plan.keep.checksums = tellsTheSite || req.store.on ||
                          AsksForVariable(kFileSha256Variable, query, {ok, violation, error});
    return plan;
}

}  // namespace qxl
