// SPDX-License-Identifier: Apache-2.0
#include "outcome/upload_needs.h"

#include "actions/scan_verdict.h"
#include "actions/upload_event.h"
#include "config/config_keys.h"
#include "outcome/answer_format.h"
#include "outcome/redirect.h"

namespace qxl {

void SettleUploadNeeds(Request& req) {
    req.answersJson = PrefersJson(req);
    req.awaitsScan = ScanVerdictAwaited(req.settings);
    // The site's backend hears of every part, with its checksum.
    const bool tellsTheSite = WebhookOn(req);
    req.recordsParts = req.answersJson || req.awaitsScan || tellsTheSite;
    req.hashesFiles = tellsTheSite ||
                      AsksForChecksum(req.ecb->lpszQueryString,
                                      {req.Read(key::Ok), req.Read(key::Violation), req.Read(key::Error)});
}

}  // namespace qxl
