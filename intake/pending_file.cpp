// SPDX-License-Identifier: Apache-2.0
#include "intake/pending_file.h"

#include <cstdint>
#include <utility>

#include "intake/spool_file.h"
#include "platform/block_copy.h"
#include "platform/file_lock.h"
#include "platform/spool_mark.h"

namespace qxl {
namespace {

constexpr int kNamingAttempts = 100;

}  // namespace

const platform::HeldDirectory& PendingFile::Within() const {
    // Holding nothing, the *In calls below act on the paths themselves.
    static const platform::HeldDirectory kNone;
    return within_ != nullptr ? *within_ : kNone;
}

PendingFile::PendingFile(std::string finalPath, unsigned mode, const platform::HeldDirectory* within,
                         platform::Fd spare)
    : finalPath_(std::move(finalPath)), mode_(mode), within_(within) {
    if (spare) {
        fd_ = std::move(spare);
        unnamed_ = true;
        return;
    }
    platform::OpenedFile created = platform::CreateUnnamedIn(Within(), platform::DirName(finalPath_), mode);
    if (created.fd || !platform::UnnamedUnsupported(created.error)) {
        fd_ = std::move(created.fd);
        unnamed_ = bool(fd_);
        error_ = created.error;
        return;
    }
    CreateNamed();
}

std::string PendingFile::SpoolPath(uint32_t unique) const {
    const std::string dir = platform::DirName(finalPath_) + "/";
    // A client may ask for a name of this very form; the file must never
    // stand under the name it is to get.
    std::string path = dir + GeneratedSpoolName(unique);
    return path != finalPath_ ? path : dir + GeneratedSpoolName(unique + 1);
}

void PendingFile::CreateNamed() {
    const auto pathFor = [this](uint32_t unique) { return SpoolPath(unique); };
    platform::TempFile created = CreateGeneratedSpoolFileIn(Within(), pathFor, mode_);
    fd_ = std::move(created.fd);
    temporaryPath_ = std::move(created.path);
    error_ = created.error;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      unnamed_(std::exchange(other.unnamed_, false)),
      temporaryPath_(std::exchange(other.temporaryPath_, {})),
      finalPath_(std::move(other.finalPath_)),
      mode_(other.mode_),
      within_(other.within_),
      error_(other.error_) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        Discard();
        fd_ = std::move(other.fd_);
        unnamed_ = std::exchange(other.unnamed_, false);
        temporaryPath_ = std::exchange(other.temporaryPath_, {});
        finalPath_ = std::move(other.finalPath_);
        mode_ = other.mode_;
        within_ = other.within_;
        error_ = other.error_;
    }
    return *this;
}

std::error_code PendingFile::NameUnnamed() {
    std::error_code error;
    for (int attempt = 0; attempt < kNamingAttempts; ++attempt) {
        std::string path = SpoolPath(platform::NameNumber());
        error = platform::LinkUnnamedIn(Within(), fd_.Get(), path);
        if (!error) {
            temporaryPath_ = std::move(path);
            unnamed_ = false;
            return {};
        }
        if (error != std::errc::file_exists) break;
    }
    if (error == std::errc::file_exists) return error;
    // The bytes are in an unnamed file that cannot be named here (no /proc,
    // a filter in the way): they go to a named spool file instead.
    platform::Fd unnamed = std::move(fd_);
    unnamed_ = false;
    CreateNamed();
    if (!fd_) return error_;
    const platform::BlockCopy copy = platform::CopyBlocks(unnamed.Get(), 0, UINT64_MAX, fd_.Get());
    if (!copy.ok()) return copy.error;
    return platform::ClearSpoolMark(fd_.Get());
}

std::error_code PendingFile::Finish() {
    std::error_code error;
    if (unnamed_) {
        // Named only now that it is whole: a crash before leaves nothing.
        error = NameUnnamed();
    } else {
        // Off before the file gets its name: a crash in between leaves an
        // unmarked spool file, never a marked stored one that a sweep would take.
        error = platform::ClearSpoolMark(fd_.Get());
    }
    // Some file systems (NFS) report a failed write only when the file is
    // closed; such a file must not get its name.
    if (!fd_.Close() && !error) error = platform::LastError();
    return error;
}

std::error_code PendingFile::Hold() {
    if (unnamed_) {
        if (std::error_code error = NameUnnamed()) return error;
        // Unmarked, a spool file a crash leaves would never be swept; a file
        // system without marks keeps it all the same (spool_mark.h).
        (void)platform::SetSpoolMark(fd_.Get());
    }
    // Live while it is held, however long its scan takes: the sweep passes
    // over a locked spool file.
    (void)platform::MarkInUse(fd_.Get());
    return {};
}

std::error_code PendingFile::Commit() {
    std::error_code error = platform::RenameNoReplaceIn(Within(), temporaryPath_, finalPath_);
    if (!error) {
        fd_.Close();
        temporaryPath_.clear();
    }
    return error;
}

std::string PendingFile::Release() {
    fd_.Close();
    return std::exchange(temporaryPath_, {});
}

void PendingFile::Discard() noexcept {
    fd_.Close();
    unnamed_ = false;
    if (!temporaryPath_.empty()) (void)platform::RemoveFile(temporaryPath_);
    temporaryPath_.clear();
}

}  // namespace qxl
