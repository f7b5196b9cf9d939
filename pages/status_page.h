// SPDX-License-Identifier: Apache-2.0
// The upload progress page: a small HTML file per client host that the
// browser's progress window reloads while the upload request rewrites it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/progress.h"
#include "pages/pages.h"
#include "request/request.h"

namespace qxl {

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

// What the percent row of the "did not complete" version says.
inline constexpr const char* kIncompleteText = "The upload did not complete.";

// The page's lines for a percentage and byte counts (the refresh line only
// below 100 percent).
std::vector<std::string> StatusPageLines(const Settings& settings, const StatusLocation& where,
                                         int percent, uint32_t total, uint32_t received);

// The last version for an upload that ended before its body was complete:
// no refresh line, so the window stops reloading, and the percent row says
// the upload did not complete.
std::vector<std::string> IncompleteStatusPageLines(const Settings& settings,
                                                   const StatusLocation& where, int percent,
                                                   uint32_t total, uint32_t received);

// PAGE_TITLE with the percentage: used as a format only when its one
// conversion is a plain integer conversion (and "%%"), else as it stands.
std::string FormatPageTitle(const std::string& title, int percent);

// Whether a report rewrites the progress file: Always, or AtTenPercent only at
// a multiple of 10 percent.
bool RewritesStatusFile(StatusRewrite rewrite, int percent);

// One version of the progress file, built while the request's settings are
// at hand, so that it can be written later by the timer.
struct StatusVersion {
    struct Report {
        StatusRewrite rewrite;
        int percent;
        uint32_t total;
        uint32_t received;
    };
    std::string path;
    std::string content;
    std::optional<Report> report;  // what the test seam is told; none for "did not complete"
};

// The version for a percentage and byte counts (refresh line below 100).
StatusVersion StatusFileVersion(const Request& req, StatusRewrite rewrite, int percent,
                                uint32_t total, uint32_t received);

// The "did not complete" version.
StatusVersion IncompleteStatusFileVersion(const Request& req, int percent, uint32_t total,
                                          uint32_t received);

// Replaces the progress file with a version, atomically: a reload never sees
// half a page. A file that cannot be written leaves the window on the last
// page it had; nothing is reported.
void WriteStatusVersion(const StatusVersion& version);

// Rewrites the progress file now when RewritesStatusFile says so. When to
// call it is UploadProgress's business: it never pauses.
void WriteStatusFile(const Request& req, StatusRewrite rewrite, int percent, uint32_t total,
                     uint32_t received);

namespace seam {
// Test-only: sees every WriteStatusFile call that rewrites the file (rule,
// percent, total, received), after the decision. Pass nullptr to stop.
using StatusWriteObserver = void (*)(StatusRewrite, int, uint32_t, uint32_t);
void ObserveStatusWrites(StatusWriteObserver observer);
}  // namespace seam

// /initstatus with the feature on: writes the first progress file; the page
// is the same (or, when the file cannot be written, one that says so).
struct StatusStart {
    Page page;
    bool written = false;
};
StatusStart StartStatusPage(const Request& req);

// /initstatus with the feature off.
Page StatusDisabledPage();

}  // namespace qxl
