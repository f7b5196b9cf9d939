// SPDX-License-Identifier: Apache-2.0
#include "resumable/resumable_settings.h"

#include <algorithm>

#include "common/text.h"
#include "config/config_keys.h"
#include "request/cross_origin.h"

namespace qxl {

bool ResumableEnabled(const Request& req) { return IEquals(req.Read(key::ResumableEnable), "yes"); }

ResumableSettings ReadResumableSettings(const Request& req) {
    ResumableSettings s;
    const int64_t expiry = LeadingInt64(req.Read(key::ResumableExpiry));
    s.expiry = std::chrono::seconds(expiry > 0 ? expiry : 0);
    const int64_t maxChunk = LeadingInt64(req.Read(key::ResumableMaxChunk));
    s.maxChunk = maxChunk > 0 ? uint64_t(maxChunk) : 0;
    s.storeDir = req.Read(key::ResumableStoreDir);
    if (s.storeDir.empty()) s.storeDir = req.Read(key::TargetDir) + "/.resumable";
    while (s.storeDir.size() > 1 && s.storeDir.back() == '/') s.storeDir.pop_back();
    s.allowOrigin = AllowedOrigins(req);
    s.caps.perClient = std::max<int64_t>(LeadingInt64(req.Read(key::ResumableMaxPerClient)), 0);
    s.caps.total = std::max<int64_t>(LeadingInt64(req.Read(key::ResumableMaxUnfinished)), 0);
    return s;
}

}  // namespace qxl
