// SPDX-License-Identifier: Apache-2.0
// A file that takes its name only once it is complete. It is written as an
// unnamed file in the directory of its final name (platform::CreateUnnamedIn),
// given a generated spool name there once its bytes are all in, and then the
// final name, in one step that never replaces anything: a program watching
// the directory sees it arrive whole, by a rename. Whatever stops it before
// that, no part of it ever shows under the final name: left uncommitted, the
// object removes it, and a crash while it is written leaves nothing at all.
// Where the file system has no unnamed files (or they cannot be named), it is
// written under the spool name from the start, created exclusively and marked
// (intake/spool_file.h): a crash then leaves a marked spool file, which the
// sweep removes once it is stale.
#pragma once

#include <string>
#include <system_error>

#include "platform/directory.h"
#include "platform/file.h"

namespace qxl {

class PendingFile {
public:
    PendingFile() = default;
    // Creates the file that is to become finalPath, empty and open for
    // reading and writing. When it cannot be created the object holds no
    // file and Error() tells why.
    // With a held directory, a file of it is made and named through its
    // handle (platform/directory.h); `within` must outlive the object.
    // spare, when open, is an empty unnamed file already made in finalPath's
    // directory, which is used instead of a new one.
    PendingFile(std::string finalPath, unsigned mode,
                const platform::HeldDirectory* within = nullptr, platform::Fd spare = {});
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() { Discard(); }

    explicit operator bool() const { return bool(fd_); }
    int Get() const { return fd_.Get(); }
    std::error_code Error() const { return error_; }
    // The name the file has until it is committed; empty while it has none.
    const std::string& TemporaryPath() const { return temporaryPath_; }
    const std::string& FinalPath() const { return finalPath_; }

    // The bytes are all written: an unnamed file gets its spool name, a
    // marked one loses its mark (a stored file is no spool file), and the
    // file is closed. The error when that fails, or when closing reports a
    // write that failed.
    [[nodiscard]] std::error_code Finish();

    // The bytes are all written, and the file is to be judged (scanned)
    // before it may take its name: it gets its spool name and keeps, or
    // takes, the spool mark, so that a crash before it is committed leaves a
    // spool file the sweep removes, never a file under the final name, and
    // the lock of a live spool file, so that no sweep takes it while it is
    // held. It stays open; Finish then Commit name it. The error when it
    // cannot be named.
    [[nodiscard]] std::error_code Hold();

    // Gives the finished file its final name unless something of that name
    // exists: EEXIST then, and nothing is replaced. After success the object
    // holds nothing; after any failure the file is still its to remove.
    [[nodiscard]] std::error_code Commit();

    // After Finish: the file, under its spool name, is no longer this
    // object's; the spool name is given back (the caller removes it).
    std::string Release();

    // Removes the uncommitted file (best effort) and closes it.
    void Discard() noexcept;

private:
    // The held directory the file is made and named through; one that holds
    // nothing when none was given.
    const platform::HeldDirectory& Within() const;
    // A generated spool name beside the final name, never the final name.
    std::string SpoolPath(uint32_t unique) const;
    void CreateNamed();
    // Gives the unnamed file a spool name (or, where unnamed files cannot be
    // named, copies it into a named one); the error when neither works.
    std::error_code NameUnnamed();

    platform::Fd fd_;
    bool unnamed_ = false;       // fd_ is an unnamed file (until Finish)
    std::string temporaryPath_;  // empty while unnamed, and once committed or discarded
    std::string finalPath_;
    unsigned mode_ = 0;
    const platform::HeldDirectory* within_ = nullptr;
    std::error_code error_;
};

}  // namespace qxl
