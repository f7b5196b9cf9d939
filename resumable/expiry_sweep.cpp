// SPDX-License-Identifier: Apache-2.0
#include "resumable/expiry_sweep.h"

#include "common/sweep_pace.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "resumable/upload_id.h"

namespace qxl {
namespace {

// The id a store file belongs to, when its name is one of the three.
std::string IdOf(const std::string& name) {
    for (const char* suffix : {".info", ".part", ".lock"}) {
        const std::string_view ending(suffix);
        if (name.size() == kUploadIdLength + ending.size() && name.ends_with(ending) &&
            IsUploadId(std::string_view(name).substr(0, kUploadIdLength)))
            return name.substr(0, kUploadIdLength);
    }
    return {};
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
        const std::string id = IdOf(name);
        if (id.empty() || !name.ends_with(".lock")) continue;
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
