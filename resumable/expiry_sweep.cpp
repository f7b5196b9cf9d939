// SPDX-License-Identifier: Apache-2.0
#include "resumable/expiry_sweep.h"

#include "common/sweep_pace.h"
#include "platform/directory.h"
#include "platform/file.h"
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

// A temporary file of a record write ("." <id> ".info." <n> ".tmp").
bool IsRecordTemporary(const std::string& name) {
    return name.size() > kUploadIdLength + 1 && name.front() == '.' && name.ends_with(".tmp") &&
           IsUploadId(std::string_view(name).substr(1, kUploadIdLength));
}

}  // namespace

bool Expired(std::time_t changed, std::chrono::seconds expiry, std::time_t now) {
    return expiry.count() > 0 && now - changed > expiry.count();
}

int RemoveExpiredUploads(const UploadStore& store, std::chrono::seconds expiry) {
    if (expiry.count() <= 0) return 0;
    const std::time_t now = std::time(nullptr);
    int removed = 0;
    for (const std::string& name : platform::ListDirectory(store.Dir())) {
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
        std::optional<std::time_t> changed = ChangedAt(store.RecordPath(id));
        if (!changed) changed = ChangedAt(path);
        if (!changed || !Expired(*changed, expiry, now)) continue;
        Hold hold = HoldUpload(store, id);
        if (hold.upload) {
            hold.upload->Remove();
            ++removed;
        } else if (hold.failure == HoldFailure::Missing) {
            // No record to hold it by: its files go once nobody locks them.
            if (!UploadBusy(store, id)) {
                RemoveUploadFiles(store, id);
                ++removed;
            }
        }
    }
    return removed;
}

void SweepExpiredUploads(const UploadStore& store, std::chrono::seconds expiry) {
    static SweepPace pace(kExpirySweepInterval);
    if (pace.Due(store.Dir())) RemoveExpiredUploads(store, expiry);
}

}  // namespace qxl
