// SPDX-License-Identifier: Apache-2.0
// What an upload's answer will need from the parse, settled before the
// body is read.
#pragma once

#include "request/request.h"

namespace qxl {

// The plan of the request's upload: answersJson (the client prefers JSON,
// outcome/answer_format.h), awaitsScan (VirusScanWait), parts kept (for
// either of them, for the site's webhook or the JSON log, or when the query
// or a "javascript:" URL shows !QXL_STORED_NAME) and checksums (for the
// webhook, or when the query or such a URL shows !QXL_FILE_SHA256).
UploadPlan PlanUpload(const Request& req);

}  // namespace qxl
