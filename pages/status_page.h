// The upload progress page: a small HTML file per client host that the
// browser's progress window reloads while the upload request rewrites it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/request.h"

namespace qxl {

// received * 100 / total without overflow; total must be above 0.
int UploadPercent(uint32_t total, uint32_t received);

// Where the progress file of this request's client lives and its URL.
struct StatusLocation {
    std::string clientHost;  // REMOTE_HOST made safe for a file name
    std::string path;
    std::string url;
};
StatusLocation LocateStatusFile(const Request& req);

// REMOTE_HOST with every byte but letters, digits, '.', ':' and '-' turned
// into '_'; "unknown" when the server has none.
std::string StatusFileHost(const std::optional<std::string>& remoteHost);

// The page's lines for a percentage and byte counts (the refresh line only
// below 100 percent).
std::vector<std::string> StatusPageLines(const Settings& settings, const StatusLocation& where,
                                         int percent, uint32_t total, uint32_t received);

// PAGE_TITLE with the percentage: used as a format only when its one
// conversion is a plain integer conversion (and "%%"), else as it stands.
std::string FormatPageTitle(const std::string& title, int percent);

// Rewrites the progress file (mode 1 always, other modes only at multiples of
// 10 percent), then pauses 500 ms. Atomic: a reload never sees half a page.
void WriteStatusFile(const Request& req, int mode, int percent, uint32_t total, uint32_t received);

namespace seam {
// Test-only: sees every WriteStatusFile call (mode, percent, total, received)
// before it decides whether to rewrite. Pass nullptr to stop.
using StatusWriteObserver = void (*)(int, int, uint32_t, uint32_t);
void ObserveStatusWrites(StatusWriteObserver observer);
}  // namespace seam

// /initstatus with the feature on: the first progress file, and the same page.
void StartStatusPage(const Request& req);

// /initstatus with the feature off.
void ShowStatusDisabledPage(EXTENSION_CONTROL_BLOCK* ecb);

}  // namespace qxl
