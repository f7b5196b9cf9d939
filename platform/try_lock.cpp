// SPDX-License-Identifier: Apache-2.0
#include "platform/try_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace qxl::platform {

TriedLock TryLockExisting(const std::string& path) {
    TriedLock tried;
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        tried.error = LastError();
        return tried;
    }
    int rc;
    do {
        rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        tried.error = LastError();
        return tried;
    }
    // Whoever removes the file does so while holding the lock: a file that
    // is no longer the one at path was removed under us.
    struct stat held {
    }, named{};
    if (::fstat(fd.Get(), &held) != 0 || ::stat(path.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        tried.error = std::make_error_code(std::errc::no_such_file_or_directory);
        return tried;
    }
    tried.fd = std::move(fd);
    return tried;
}

}  // namespace qxl::platform
