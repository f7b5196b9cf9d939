// SPDX-License-Identifier: Apache-2.0
// The folder where unfinished uploads live, on the target volume so that a
// finished one moves into place by a rename, and shared by every host that
// shares the volume. Each upload is three files named by its id:
// <id>.info (its record), <id>.part (the bytes so far) and <id>.lock (held
// by whichever request works on it, in any process on any host); for a
// moment <id>.takeover too, where a request asks the holder to let go
// (resumable/takeover.h).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file.h"
#include "resumable/upload_record.h"

namespace qxl {

// Which uploads a request of this process is working on. The lock file
// keeps processes apart; this keeps the requests of one process apart even
// where the file system's locks cannot (flock emulated with record locks,
// as on NFS, does not exclude two descriptors of one process).
class ProcessClaim {
public:
    // The claim on key, or nullopt when another request of this process
    // holds it.
    static std::optional<ProcessClaim> Take(const std::string& key);

    ProcessClaim(ProcessClaim&& other) noexcept : key_(std::move(other.key_)) {
        other.key_.clear();
    }
    ProcessClaim& operator=(ProcessClaim&& other) noexcept;
    ProcessClaim(const ProcessClaim&) = delete;
    ProcessClaim& operator=(const ProcessClaim&) = delete;
    ~ProcessClaim() { Release(); }

private:
    explicit ProcessClaim(std::string key) : key_(std::move(key)) {}
    void Release() noexcept;
    std::string key_;  // empty once released or moved from
};

class UploadStore {
public:
    explicit UploadStore(std::string dir) : dir_(std::move(dir)) {}
    const std::string& Dir() const { return dir_; }
    std::string RecordPath(const std::string& id) const { return dir_ + "/" + id + ".info"; }
    std::string DataPath(const std::string& id) const { return dir_ + "/" + id + ".part"; }
    std::string LockPath(const std::string& id) const { return dir_ + "/" + id + ".lock"; }
    std::string TakeoverPath(const std::string& id) const { return dir_ + "/" + id + ".takeover"; }

private:
    std::string dir_;
};

// One upload that this request holds: its lock file locked and its id
// claimed within the process, until the object goes.
class HeldUpload {
public:
    HeldUpload(HeldUpload&&) noexcept = default;
    HeldUpload& operator=(HeldUpload&&) noexcept = default;

    const std::string& Id() const { return id_; }
    std::string DataPath() const { return store_.DataPath(id_); }
    std::string TakeoverPath() const { return store_.TakeoverPath(id_); }

    // Writes the record whole in place of the old one.
    [[nodiscard]] std::error_code Save() const;
    // Removes the data, the record and last the lock file (still held, so
    // no other request can have taken it meanwhile); an unfinished upload no
    // longer counts against its client's cap.
    void Remove();
    // Every byte is in: the upload no longer counts as unfinished.
    void LeaveUnfinished() const;

    UploadRecord record;
    std::time_t changed = 0;  // when the record was last written

private:
    friend struct UploadHolder;
    HeldUpload(UploadStore store, std::string id, platform::Fd lock, ProcessClaim claim)
        : store_(std::move(store)),
          id_(std::move(id)),
          lock_(std::move(lock)),
          claim_(std::move(claim)) {}

    UploadStore store_;
    std::string id_;
    platform::Fd lock_;
    ProcessClaim claim_;
};

enum class HoldFailure {
    None,
    Busy,     // another request holds it
    Missing,  // no such upload (or a record that cannot be read)
};

struct Hold {
    std::optional<HeldUpload> upload;
    HoldFailure failure = HoldFailure::None;
};

// Takes an existing upload without waiting. A takeover note left for an
// earlier holder goes: it was that holder's to heed.
Hold HoldUpload(const UploadStore& store, const std::string& id);

struct Creation {
    std::optional<HeldUpload> upload;
    std::error_code error;  // why the folder or a file of it could not be made
};

// A new upload under a fresh id: the store's folder made when missing (one
// level), the lock file, an empty data file and the record, created
// exclusively and held.
Creation CreateUpload(const UploadStore& store, const UploadRecord& record);

// A look at an upload without its lock (HEAD): the record as last written,
// its offset lowered to the bytes the data file really holds.
struct UploadView {
    UploadRecord record;
    std::time_t changed = 0;
    bool lostBytes = false;  // the data file holds fewer bytes than the record counted
};
std::optional<UploadView> ViewUpload(const UploadStore& store, const std::string& id);

// Leaves the note by which a request asks the upload's holder to let go
// (resumable/takeover.h); one already there stands. The error when it
// cannot be made.
std::error_code LeaveTakeoverNote(const UploadStore& store, const std::string& id);

// Whether some request holds the upload right now.
bool UploadBusy(const UploadStore& store, const std::string& id);

// Removes an upload's data, its record, a takeover note and last its lock
// file. Best effort:
// what will not go is swept once it has expired.
void RemoveUploadFiles(const UploadStore& store, const std::string& id);

// When a file of the store was last written; nullopt when it cannot be
// looked at (gone, say).
std::optional<std::time_t> ChangedAt(const std::string& path);

}  // namespace qxl
