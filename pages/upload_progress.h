// When an upload rewrites its progress page. The pauses that keep the page
// in step with the progress window are minimum intervals on a clock, never
// sleeps while body bytes wait: the first write comes no earlier than
// kFirstWriteAfterMs after the upload began (so that the window's
// /initstatus request has written its page by then), later rewrites at most
// one per kRewriteIntervalMs, and a percentage that changes before its write
// is due is written once it is due. The final version (100 percent, or "did
// not complete" when the upload ends otherwise) waits for both intervals,
// since nothing else is left to do then, so it is always the last one.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/progress.h"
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

    // A report of the spool (common/progress.h). Rewrites the page when the
    // percentage changed, or an earlier change is still unwritten, and a
    // rewrite is due; the Final report waits until a write is allowed and
    // writes the last version.
    void Report(const Request& req, StatusRewrite rewrite, int percent, uint32_t total,
                uint32_t received);

    // The upload ends on any path: when the last version was not written,
    // waits as the Final report does and writes the "did not complete" one.
    void Abandon(const Request& req);

private:
    bool Due(Clock::time_point now) const;
    // Sleeps until a last version may be written: nothing waits on the
    // request by then but this.
    void WaitForLastWrite() const;
    void Write(const Request& req, StatusRewrite rewrite, int percent);

    bool on_ = false;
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
