// SPDX-License-Identifier: Apache-2.0
// Exclusive advisory locks on a lock file, shared by every process and
// thread that names the same file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file.h"

namespace qxl::platform {

// Holds flock(LOCK_EX) on a LockFile's descriptor until destruction; it must
// not outlive its LockFile.
class FileLockHold {
public:
    FileLockHold() = default;
    FileLockHold(FileLockHold&& other) noexcept;
    FileLockHold& operator=(FileLockHold&& other) noexcept;
    FileLockHold(const FileLockHold&) = delete;
    FileLockHold& operator=(const FileLockHold&) = delete;
    ~FileLockHold() { Release(); }

    bool Held() const { return fd_ >= 0; }
    // The errno of the call that failed when nothing is held.
    std::error_code Error() const { return error_; }

private:
    friend class LockFile;
    void Release();
    int fd_ = -1;
    std::error_code error_;
};

// A lock file opened at its first use and locked again for each later one,
// so a run of locks costs no new descriptor each time. flock locks belong to
// the open file, so two LockFile objects exclude each other even inside one
// process.
class LockFile {
public:
    // Opens path (created 0666 less the umask when missing) unless it is
    // already open, and waits for the lock. When the file cannot be opened or
    // locked nothing is held.
    [[nodiscard]] FileLockHold Lock(const std::string& path);

    // Opens path as Lock would, without locking it: the open need not wait
    // behind whatever guards the lock itself. The error when it cannot.
    std::error_code Open(const std::string& path);

    // The lock file's own content, for a note that its lock guards (read and
    // set while a FileLockHold of it is held). nullopt when it is not open or
    // cannot be read; SetContent false when it cannot be written. previousSize,
    // the size of what Content gave under the same hold: the file is cut
    // only when that was longer (unknown: always).
    std::optional<std::string> Content() const;
    bool SetContent(std::string_view content, std::optional<std::size_t> previousSize = std::nullopt) const;

private:
    std::string path_;
    Fd fd_;
};

// Takes a shared lock on an open file, held until the descriptor closes: it
// marks the file as in use for RemoveIfStaleSpool. False when flock failed.
bool MarkInUse(int fd);

// Waits for an exclusive lock on an open file, held until the descriptor
// closes. False when flock failed.
bool LockExclusively(int fd);

// Removes path when it is a regular file that carries the spool mark
// (platform/spool_mark.h), was last changed more than maxAge ago and on which
// no descriptor holds a lock (taken without waiting). True when it was
// removed.
bool RemoveIfStaleSpool(const std::string& path, std::chrono::seconds maxAge);

// Under an exclusive lock on path (created 0666 less the umask when missing),
// reads the decimal number the file holds (nullopt when it holds none), asks
// step for the next one and writes that back. The number step returned, or
// nullopt when the file could not be opened, locked or written: then nothing
// was handed out through the file.
std::optional<int64_t> StepLockedNumber(
    const std::string& path, const std::function<int64_t(std::optional<int64_t>)>& step);

}  // namespace qxl::platform
