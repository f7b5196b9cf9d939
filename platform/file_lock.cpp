#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace qxl::platform {

FileLock::FileLock(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) {
        error_ = errno;
        return;
    }
    int rc;
    do {
        rc = ::flock(fd.Get(), LOCK_EX);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        error_ = errno;
        return;
    }
    fd_ = std::move(fd);
}

}  // namespace qxl::platform
