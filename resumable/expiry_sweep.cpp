// SPDX-License-Identifier: Apache-2.0
#include "resumable/expiry_sweep.h"

#include <map>

#include "common/sweep_pace.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "resumable/unfinished_uploads.h"
#include "resumable/upload_id.h"

namespace qxl {
namespace {

// The id in a lock file's name ("<id>.lock"); empty for any other name. An
// upload is found by its lock file, which it has from its creation on.
std::string LockFileId(const std::string& name) {
    constexpr std::string_view kLock = ".lock";
    if (name.size() != kUploadIdLength + kLock.size() || !name.ends_with(kLock)) return {};
    const std::string_view id = std::string_view(name).substr(0, kUploadIdLength);
    return IsUploadId(id) ? std::string(id) : std::string();
}

// A temporary file of a record write ("." <id> ".info." <n> ".tmp"), or of
// the counts' ("." kCountsFile "." <n> ".tmp").
bool IsRecordTemporary(const std::string& name) {
    if (name.size() <= kUploadIdLength + 1 || name.front() != '.' || !name.ends_with(".tmp"))
        return false;
    return IsUploadId(std::string_view(name).substr(1, kUploadIdLength)) ||
           name.starts_with("." + std::string(kCountsFile) + ".");
}

}  // namespace

bool Expired(std::time_t changed, std::chrono::seconds expiry, std::time_t now) {
    return expiry.count() > 0 && now - changed > expiry.count();
}

int RemoveExpiredUploads(const UploadStore& store, std::chrono::seconds expiry,
                         const SweepStop* stop) {
    const std::time_t now = std::time(nullptr);
    int removed = 0;
    // The unfinished uploads that stay, by client: the counts of the caps
    // as the store itself has them.
    std::map<std::string, int64_t> unfinished;
    const std::map<std::string, int64_t> before = ReadUnfinishedCounts(store);
    for (const std::string& name : platform::ListDirectory(store.Dir())) {
        if (stop != nullptr && *stop) return removed;
        const std::string path = store.Dir() + "/" + name;
        if (IsRecordTemporary(name)) {
            if (std::optional<std::time_t> changed = ChangedAt(path);
                changed && Expired(*changed, expiry, now))
                (void)platform::RemoveFile(path);
            continue;
        }
        const std::string id = LockFileId(name);
        if (id.empty()) continue;
        // The record says when the upload last changed; without one, the
        // lock file (an interrupted creation).
        platform::FileStamp stamp;
        const platform::FileText text = platform::ReadWholeFile(store.RecordPath(id), &stamp);
        std::optional<std::time_t> changed;
        if (text) changed = std::time_t(stamp.modifiedSeconds);
        if (!changed) changed = ChangedAt(path);
        if (!changed || !Expired(*changed, expiry, now)) {
            if (std::optional<UploadRecord> record = text ? ParseRecord(*text) : std::nullopt;
                record && record->state == UploadState::Open)
                ++unfinished[record->client];
            continue;
        }
        Hold hold = HoldUpload(store, id);
        if (hold.upload) {
            // Still held while its files go; the counts are set once at the
            // end, not once for each upload.
            RemoveUploadFiles(store, id);
            ++removed;
        } else if (hold.failure == HoldFailure::Missing) {
            // No record to hold it by: its files go once nobody locks them.
            if (!UploadBusy(store, id)) {
                RemoveUploadFiles(store, id);
                ++removed;
            }
        } else if (hold.failure == HoldFailure::Busy) {
            // Some request works on it now: it still counts, as the record
            // last said.
            if (std::optional<UploadRecord> record = text ? ParseRecord(*text) : std::nullopt;
                record && record->state == UploadState::Open)
                ++unfinished[record->client];
        }
    }
    ResetUnfinishedCounts(store, unfinished, before);
    return removed;
}

void SweepExpiredUploads(const UploadStore& store, std::chrono::seconds expiry) {
    static SweepPace pace(kExpirySweepInterval);
    if (!pace.Due(store.Dir())) return;
    SweepInBackground("expiry " + store.Dir(), [store, expiry](const SweepStop& stop) {
        RemoveExpiredUploads(store, expiry, &stop);
    });
}

}  // namespace qxl
