// SPDX-License-Identifier: Apache-2.0
// The [Resumable] keys as the stages use them, from the request's policy (config/policy.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "request/request.h"
#include "resumable/unfinished_uploads.h"

namespace qxl {

// Whether <mount>/files/ speaks the resumable protocol: Enable is "yes",
// without regard to case. Off, the path is an upload as any other.
bool ResumableEnabled(const Request& req);

struct ResumableSettings {
    std::chrono::seconds expiry{0};  // 0: uploads never expire
    uint64_t maxChunk = 0;           // 0: no limit of its own
    std::string storeDir;            // absolute or as configured
    std::vector<std::string> allowOrigin;  // the policy's, as request/cross_origin.h reads it
    UnfinishedCaps caps;             // unfinished uploads per client and in all
};

// StoreDir defaults to the TargetDir setting (not the request's
// sub-directory) plus "/.resumable".
ResumableSettings ReadResumableSettings(const Request& req);

}  // namespace qxl
