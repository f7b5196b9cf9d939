// SPDX-License-Identifier: Apache-2.0
#include "resumable/upload_store.h"

#include <mutex>
#include <set>

#include "platform/directory.h"
#include "platform/partial_file.h"
#include "platform/try_lock.h"
#include "resumable/unfinished_uploads.h"
#include "resumable/upload_id.h"

namespace qxl {

// Records and lock files are the store's own; the data file becomes the
// stored file, with the mode a form upload's file gets.
constexpr unsigned kStoreFileMode = 0600;
constexpr unsigned kDataFileMode = 0666;

// HeldUpload's constructor is private and this struct is its friend, which lets the free functions
// HoldUpload and CreateUpload build one. Make takes no lock itself: the caller passes in a lock
// and a claim it already has.
struct UploadHolder {
    static HeldUpload Make(const UploadStore& store, const std::string& id, platform::Fd lock,
                           ProcessClaim claim) {
        return HeldUpload(store, id, std::move(lock), std::move(claim));
    }
};

namespace {

// The keys of the uploads this process's requests hold (ProcessClaim).
std::mutex gClaimsMutex;
// Guarded by gClaimsMutex. The keys are lock file paths rather than bare ids, so stores in
// different folders do not get in each other's way.
std::set<std::string> gClaimed;

// `changed` may be null. It is filled in before the text is parsed, so it can be set even when the
// result is nullopt.
std::optional<UploadRecord> ReadRecord(const std::string& path, std::time_t* changed) {
    platform::FileStamp stamp;
    platform::FileText text = platform::ReadWholeFile(path, &stamp);
    if (!text) return std::nullopt;
    if (changed != nullptr) *changed = std::time_t(stamp.modifiedSeconds);
    return ParseRecord(*text);
}

}  // namespace

std::error_code HeldUpload::Save() const {
    // Changes to `record` stay in memory until this call; a holder that lets go without it leaves
    // the old record on disk.
    return platform::ReplaceFileAtomically(store_.RecordPath(id_), RecordText(record));
}

void HeldUpload::Remove() {
    // LeaveUnfinished does not change the state itself. A caller that has already called it must
    // have moved the state past Open, or the client's slot would be returned twice.
    if (record.state == UploadState::Open) LeaveUnfinished();
    RemoveUploadFiles(store_, id_);
}

void HeldUpload::LeaveUnfinished() const { ReturnUnfinishedSlot(store_, record.client); }

Hold HoldUpload(const UploadStore& store, const std::string& id) {
    Hold hold;
    // The claim comes before the lock file is opened. Where flock is emulated with record locks,
    // closing any descriptor of a file drops the process's lock on it, so a second request must be
    // turned away before it touches the file. Each early return below gives the claim back through
    // its destructor.
    std::optional<ProcessClaim> claim = ProcessClaim::Take(store.LockPath(id));
    if (!claim) {
        hold.failure = HoldFailure::Busy;
        return hold;
    }
    platform::TriedLock lock = platform::TryLockExisting(store.LockPath(id));
    if (!lock) {
        // Only a lock held elsewhere counts as Busy; any other error, such as an absent lock file,
        // reads as Missing.
        hold.failure = lock.error == std::errc::operation_would_block ? HoldFailure::Busy
                                                                      : HoldFailure::Missing;
        return hold;
    }
    std::time_t changed = 0;
    // Read only once the lock is held, so that no other holder can change the record between this
    // read and the caller's work on it.
    std::optional<UploadRecord> record = ReadRecord(store.RecordPath(id), &changed);
    if (!record) {
        hold.failure = HoldFailure::Missing;
        return hold;
    }
    (void)platform::RemoveFile(store.TakeoverPath(id));
    hold.upload = UploadHolder::Make(store, id, std::move(lock.fd), std::move(*claim));
    hold.upload->record = std::move(*record);
    hold.upload->changed = changed;
    return hold;
}

Creation CreateUpload(const UploadStore& store, const UploadRecord& record) {
    Creation creation;
    // An existing folder is the usual case, and another request may also make it at the same
    // moment, so file_exists is no failure.
    if (std::error_code made = platform::MakeDirectory(store.Dir());
        made && made != std::errc::file_exists) {
        creation.error = made;
        return creation;
    }
    // Only an id that is already taken leads to another try; any other error ends the creation at
    // once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::optional<std::string> id = NewUploadId();
        if (!id) {
            creation.error = std::make_error_code(std::errc::resource_unavailable_try_again);
            return creation;
        }
        // Creating the lock file exclusively is what reserves the id. The other files are made
        // only after that.
        platform::OpenedFile lockFile =
            platform::CreateExclusive(store.LockPath(*id), kStoreFileMode);
        if (lockFile.error == std::errc::file_exists) continue;
        if (!lockFile.fd) {
            creation.error = lockFile.error;
            return creation;
        }
        // Closed before the lock is taken: with record locks, closing this descriptor later would
        // drop the lock again.
        lockFile.fd.Close();
        std::optional<ProcessClaim> claim = ProcessClaim::Take(store.LockPath(*id));
        platform::TriedLock lock = platform::TryLockExisting(store.LockPath(*id));
        if (!claim || !lock) {
            // Only a sweep could have it: the name is new and unguessable.
            creation.error =
                lock.error ? lock.error : std::make_error_code(std::errc::device_or_resource_busy);
            return creation;
        }
        HeldUpload held = UploadHolder::Make(store, *id, std::move(lock.fd), std::move(*claim));
        held.record = record;
        // The data file is made before the record, because ViewUpload reports an Open upload
        // without a data file as not there.
        platform::OpenedFile data = platform::CreateExclusive(store.DataPath(*id), kDataFileMode);
        std::error_code error = data.error;
        if (!error) error = held.Save();
        if (error) {
            // Not counted yet: nothing to give back.
            RemoveUploadFiles(store, *id);
            creation.error = error;
            return creation;
        }
        // Taken from the file, so that it agrees with what HoldUpload and ViewUpload later report;
        // the local clock only steps in when the file cannot be looked at.
        held.changed = ChangedAt(store.RecordPath(*id)).value_or(std::time(nullptr));
        creation.upload = std::move(held);
        return creation;
    }
    creation.error = std::make_error_code(std::errc::file_exists);
    return creation;
}

std::optional<UploadView> ViewUpload(const UploadStore& store, const std::string& id) {
    UploadView view;
    std::optional<UploadRecord> record = ReadRecord(store.RecordPath(id), &view.changed);
    if (!record) return std::nullopt;
    view.record = std::move(*record);
    // Past Open the data file may already have been moved into place, so its absence or size says
    // nothing about lost bytes.
    if (view.record.state == UploadState::Open) {
        // Bytes the record counts but the file lost (a volume restored from
        // an older copy, say) are bytes the client must send again.
        const std::optional<uint64_t> size = platform::FileSize(store.DataPath(id));
        if (!size) return std::nullopt;
        // Only the returned copy is lowered, not the record on disk. With offset 1000, a file of
        // 600 bytes gives 600 and lostBytes, while one of 1400 leaves 1000, since the extra bytes
        // were never committed.
        if (int64_t(*size) < view.record.offset) {
            view.record.offset = int64_t(*size);
            view.lostBytes = true;
        }
    }
    return view;
}

bool UploadBusy(const UploadStore& store, const std::string& id) {
    // The check really takes the claim and the lock and drops them on return, so a HoldUpload that
    // arrives in that instant is told Busy.
    std::optional<ProcessClaim> claim = ProcessClaim::Take(store.LockPath(id));
    if (!claim) return true;
    platform::TriedLock lock = platform::TryLockExisting(store.LockPath(id));
    return !lock && lock.error == std::errc::operation_would_block;
}

std::error_code LeaveTakeoverNote(const UploadStore& store, const std::string& id) {
    // Nothing is written into the note: its existence is the whole message.
    const platform::OpenedFile note = platform::CreateExclusive(store.TakeoverPath(id), kStoreFileMode);
    if (note.error == std::errc::file_exists) return {};
    return note.error;
}

// Takes no lock itself; HeldUpload::Remove and CreateUpload both hold the upload while it runs.
void RemoveUploadFiles(const UploadStore& store, const std::string& id) {
    (void)platform::RemoveFile(store.DataPath(id));
    (void)platform::RemoveFile(store.RecordPath(id));
    (void)platform::RemoveFile(store.TakeoverPath(id));
    (void)platform::RemoveFile(store.LockPath(id));
}

std::optional<std::time_t> ChangedAt(const std::string& path) {
    std::optional<platform::FileStamp> stamp = platform::StampOf(path);
    if (!stamp) return std::nullopt;
    return std::time_t(stamp->modifiedSeconds);
}

std::optional<ProcessClaim> ProcessClaim::Take(const std::string& key) {
    std::lock_guard<std::mutex> lock(gClaimsMutex);
    // insert tests and takes the key in one step under the mutex, so two threads cannot both get
    // it.
    if (!gClaimed.insert(key).second) return std::nullopt;
    return ProcessClaim(key);
}

ProcessClaim& ProcessClaim::operator=(ProcessClaim&& other) noexcept {
    if (this != &other) {
        // The old key must be released before it is overwritten, or it would stay in gClaimed and
        // its upload would look busy for as long as the process runs.
        Release();
        key_ = std::move(other.key_);
        other.key_.clear();
    }
    return *this;
}

void ProcessClaim::Release() noexcept {
    // An empty key means there is nothing to release, which makes a second release or a moved-from
    // claim harmless.
    if (key_.empty()) return;
    std::lock_guard<std::mutex> lock(gClaimsMutex);
    gClaimed.erase(key_);
    key_.clear();
}

}  // namespace qxl
