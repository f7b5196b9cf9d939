// SPDX-License-Identifier: Apache-2.0
#include "resumable/resumable_settings.h"

namespace qxl {

// Maps the request's policy onto the resumable upload settings field by field, with no parsing or
// range checks of its own.
bool ResumableEnabled(const Request& req) { return req.policy().resumable; }

// The result owns its strings and origin list, so they stay valid apart from the policy.
ResumableSettings ReadResumableSettings(const Request& req) {
    const Policy& p = req.policy();
    ResumableSettings s;
    s.expiry = p.resumableExpiry;
    s.maxChunk = p.resumableMaxChunk;
    s.storeDir = p.resumableStoreDir;
    s.allowOrigin = p.allowOrigin;
    s.caps.perClient = p.resumableMaxPerClient;
    s.caps.total = p.resumableMaxUnfinished;
    return s;
}

}  // namespace qxl
