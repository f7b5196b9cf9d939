// SPDX-License-Identifier: Apache-2.0
#include "pages/upload_progress.h"

#include <algorithm>

#include "common/deferred_tasks.h"
#include "config/settings.h"
#include "pages/stale_progress.h"
#include "platform/file.h"
#include "platform/system.h"

namespace qxl {

void UploadProgress::Begin(const Request& req) {
    on_ = StatusFeatureOn(req.settings);
    if (on_) SweepStaleProgressPages(platform::DirName(LocateStatusFile(req).path));
    begun_ = Clock::now();
    total_ = req.totalBytes;
}

bool UploadProgress::Due(Clock::time_point now) const {
    if (now < begun_ + platform::ScaledPause(kFirstWriteAfterMs)) return false;
    return !written_ || now >= lastWrite_ + platform::ScaledPause(kRewriteIntervalMs);
}

UploadProgress::Clock::time_point UploadProgress::LastWriteAllowed() const {
    auto allowed = begun_ + platform::ScaledPause(kFirstWriteAfterMs);
    if (written_) allowed = std::max(allowed, lastWrite_ + platform::ScaledPause(kRewriteIntervalMs));
    return allowed;
}

void UploadProgress::Write(const Request& req, StatusRewrite rewrite, int percent) {
    if (!RewritesStatusFile(rewrite, percent)) return;
    WriteStatusFile(req, rewrite, percent, total_, received_);
    written_ = true;
    lastWrite_ = Clock::now();
    writtenPercent_ = percent;
}

void UploadProgress::WriteLast(StatusVersion version) {
    const Clock::time_point due = LastWriteAllowed();
    if (Clock::now() >= due) {
        WriteStatusVersion(version);
        return;
    }
    // The timer writes it once it is due. Keyed by the file: a later upload
    // of the same client replaces or cancels a version still waiting.
    const std::string key = version.path;
    RunAt(key, due, [version = std::move(version)] { WriteStatusVersion(version); });
}

void UploadProgress::Report(const Request& req, StatusRewrite rewrite, int percent,
                            uint32_t total, uint32_t received) {
    if (!on_ || finished_) return;
    if (!started_) {
        started_ = true;
        // An earlier upload's last version, still waiting, would end the
        // reloading of this upload's window.
        CancelTask(LocateStatusFile(req).path);
    }
    total_ = total;
    received_ = received;
    const bool changed = percent != percent_;
    percent_ = percent;
    if (rewrite == StatusRewrite::Final) {
        finished_ = true;
        // The last rewrite may already have been the final version.
        if (written_ && writtenPercent_ == percent && percent == 100) return;
        if (!RewritesStatusFile(rewrite, percent)) return;
        WriteLast(StatusFileVersion(req, rewrite, percent, total_, received_));
        return;
    }
    // The first report (0 percent) always counts; a later one when its
    // percentage changed or is still unwritten.
    const bool first = !written_ && received == 0;
    if ((first || changed || percent != writtenPercent_) && Due(Clock::now()))
        Write(req, rewrite, percent);
}

void UploadProgress::Abandon(const Request& req) {
    if (!on_ || !started_ || finished_) return;
    finished_ = true;
    WriteLast(IncompleteStatusFileVersion(req, percent_, total_, received_));
}

}  // namespace qxl
