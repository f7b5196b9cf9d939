// SPDX-License-Identifier: Apache-2.0
// An exclusive lock on an existing lock file, taken without waiting: the
// request that finds it taken answers at once instead of queueing.
#pragma once

#include <string>
#include <system_error>

#include "platform/file.h"

namespace qxl::platform {

// The lock is held while fd stays open.
struct TriedLock {
    Fd fd;
    // EWOULDBLOCK: another descriptor holds it; ENOENT: no such file, or it
    // was removed or replaced while the lock was being taken (so the lock
    // would guard nothing).
    std::error_code error;
    explicit operator bool() const { return bool(fd); }
};

// flock(LOCK_EX | LOCK_NB) on path, which must exist. Locks belong to the
// open file, so two requests of one process exclude each other too (on a
// network file system that emulates flock with record locks they do not:
// callers keep their own claims within the process).
[[nodiscard]] TriedLock TryLockExisting(const std::string& path);

}  // namespace qxl::platform
