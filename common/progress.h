// SPDX-License-Identifier: Apache-2.0
// How the spooling stage reports its progress, and how the progress page
// is to be rewritten for a report.
#pragma once

#include <cstdint>
#include <functional>

namespace qxl {

// Whether a report rewrites the progress page.
enum class StatusRewrite {
    Always,          // every report while body pieces arrive
    AtTenPercent,    // only at a multiple of 10 percent (first, block)
    Final,           // the body is complete: the last version
};

// Called with the rewrite rule, the percentage and the byte counts.
using ProgressReport =
    std::function<void(StatusRewrite rewrite, int percent, uint32_t total, uint32_t received)>;

// received * 100 / total without overflow; total must be above 0.
inline int UploadPercent(uint32_t total, uint32_t received) {
    return int(uint64_t(received) * 100u / total);
}

}  // namespace qxl
