// SPDX-License-Identifier: Apache-2.0
// A file that takes its name only once it is complete. It is written under a
// generated spool name in the directory of its final name (created
// exclusively and marked, intake/spool_file.h) and then given the final name
// in one step that never replaces anything. Whatever stops it before that,
// no part of it ever shows under the final name: left uncommitted, the object
// removes the file; a crash leaves a marked spool file, which the sweep
// removes once it is stale.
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
    PendingFile(std::string finalPath, unsigned mode,
                const platform::HeldDirectory* within = nullptr);
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() { Discard(); }

    explicit operator bool() const { return bool(fd_); }
    int Get() const { return fd_.Get(); }
    std::error_code Error() const { return error_; }
    // The name the file has until it is committed.
    const std::string& TemporaryPath() const { return temporaryPath_; }

    // The bytes are all written: takes the spool mark off (a stored file is
    // no spool file) and closes the file. The error when the mark stays on or
    // when closing reports a write that failed.
    [[nodiscard]] std::error_code Finish();

    // Gives the finished file its final name unless something of that name
    // exists: EEXIST then, and nothing is replaced. After success the object
    // holds nothing; after any failure the file is still its to remove.
    [[nodiscard]] std::error_code Commit();

    // Removes the uncommitted file (best effort) and closes it.
    void Discard() noexcept;

private:
    platform::Fd fd_;
    std::string temporaryPath_;  // empty once committed or discarded
    std::string finalPath_;
    const platform::HeldDirectory* within_ = nullptr;
    std::error_code error_;
};

}  // namespace qxl
