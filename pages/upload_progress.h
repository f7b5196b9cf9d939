// SPDX-License-Identifier: Apache-2.0
// When an upload rewrites its progress page. The pauses that keep the page
// in step with the progress window are minimum intervals on a clock, never
// sleeps: the first write comes no earlier than kFirstWriteAfterMs after the
// upload began (so that the window's /initstatus request has written its
// page by then), later rewrites at most one per kRewriteIntervalMs, and a
// percentage that changes before its write is due is written once it is
// due. The last version (100 percent, or "did not complete" when the body
// never came whole) must respect both intervals too; when the upload ends
// before that, the version is handed to the timer (common/deferred_tasks.h)
// and the request is answered at once. Nothing is written for an upload
// that never began to receive a body (refused before it, or without one).
#pragma once

#include <chrono>
#include <cstdint>

#include "common/progress.h"
#include "pages/status_page.h"
#include "request/request.h"

namespace qxl {

class UploadProgress {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr unsigned kFirstWriteAfterMs = 3000;
    static constexpr unsigned kRewriteIntervalMs = 500;

    // The upload begins: the clock starts. With the feature off nothing is
    // ever written.
    void Begin(const Request& req);

    // A report of the spool (common/progress.h). The first one takes the
    // progress file over from any earlier upload of the client whose last
    // version still waits. Rewrites the page when the percentage changed, or
    // an earlier change is still unwritten, and a rewrite is due; the Final
    // report writes the last version, now or when it is due.
    void Report(const Request& req, StatusRewrite rewrite, int percent, uint32_t total,
                uint32_t received);

    // The upload ends on any path: when its body began but its last version
    // was not written, writes the "did not complete" one, now or when due.
    void Abandon(const Request& req);

private:
    bool Due(Clock::time_point now) const;
    // When a last version may be written.
    Clock::time_point LastWriteAllowed() const;
    void Write(const Request& req, StatusRewrite rewrite, int percent);
    void WriteLast(StatusVersion version);

    bool on_ = false;
    bool started_ = false;  // the spool reported: a body is on its way
    bool finished_ = false;
    bool written_ = false;  // at least one rewrite so far
    Clock::time_point begun_{};
    Clock::time_point lastWrite_{};
    uint32_t total_ = 0;
    uint32_t received_ = 0;
    int writtenPercent_ = -1;  // percentage of the last rewrite, -1 before the first
    int percent_ = 0;          // the latest percentage reported
};

}  // namespace qxl
