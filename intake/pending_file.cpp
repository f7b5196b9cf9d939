// SPDX-License-Identifier: Apache-2.0
#include "intake/pending_file.h"

#include <utility>

#include "intake/spool_file.h"
#include "platform/spool_mark.h"

namespace qxl {

PendingFile::PendingFile(std::string finalPath, unsigned mode, const platform::HeldDirectory* within)
    : finalPath_(std::move(finalPath)), within_(within) {
    const std::string dir = platform::DirName(finalPath_) + "/";
    const auto pathFor = [&](uint32_t unique) {
        // A client may ask for a name of this very form; the file must
        // never stand under the name it is to get.
        std::string path = dir + GeneratedSpoolName(unique);
        return path != finalPath_ ? path : dir + GeneratedSpoolName(unique + 1);
    };
    platform::TempFile created = within_ != nullptr
                                     ? CreateGeneratedSpoolFileIn(*within_, pathFor, mode)
                                     : CreateGeneratedSpoolFile(pathFor, mode);
    fd_ = std::move(created.fd);
    temporaryPath_ = std::move(created.path);
    error_ = created.error;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      temporaryPath_(std::exchange(other.temporaryPath_, {})),
      finalPath_(std::move(other.finalPath_)),
      within_(other.within_),
      error_(other.error_) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        Discard();
        fd_ = std::move(other.fd_);
        temporaryPath_ = std::exchange(other.temporaryPath_, {});
        finalPath_ = std::move(other.finalPath_);
        within_ = other.within_;
        error_ = other.error_;
    }
    return *this;
}

std::error_code PendingFile::Finish() {
    // Off before the file gets its name: a crash in between leaves an
    // unmarked spool file, never a marked stored one that a sweep would take.
    std::error_code error = platform::ClearSpoolMark(fd_.Get());
    // Some file systems (NFS) report a failed write only when the file is
    // closed; such a file must not get its name.
    if (!fd_.Close() && !error) error = platform::LastError();
    return error;
}

std::error_code PendingFile::Commit() {
    std::error_code error = within_ != nullptr
                                ? platform::RenameNoReplaceIn(*within_, temporaryPath_, finalPath_)
                                : platform::RenameNoReplace(temporaryPath_, finalPath_);
    if (!error) {
        fd_.Close();
        temporaryPath_.clear();
    }
    return error;
}

void PendingFile::Discard() noexcept {
    fd_.Close();
    if (!temporaryPath_.empty()) (void)platform::RemoveFile(temporaryPath_);
    temporaryPath_.clear();
}

}  // namespace qxl
