// An exclusive advisory lock on a lock file, shared by every process and
// thread that names the same file.
#pragma once

#include <string>

#include "platform/file.h"

namespace qxl::platform {

// Holds flock(LOCK_EX) on its file from construction until destruction
// (closing the descriptor releases it). Each FileLock opens the file anew, so
// two of them exclude each other even inside one process.
class FileLock {
public:
    // Opens path (created 0666 less the umask when missing) and waits for the
    // lock. When the file cannot be opened or locked nothing is held; Held()
    // tells, and Error() gives the errno of the call that failed.
    explicit FileLock(const std::string& path);
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

    bool Held() const { return static_cast<bool>(fd_); }
    int Error() const { return error_; }

private:
    Fd fd_;
    int error_ = 0;
};

}  // namespace qxl::platform
