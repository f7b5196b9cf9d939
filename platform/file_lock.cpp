#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

namespace qxl::platform {

FileLockHold::FileLockHold(FileLockHold&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

FileLockHold& FileLockHold::operator=(FileLockHold&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
    }
    return *this;
}

void FileLockHold::Release() {
    if (fd_ >= 0) ::flock(std::exchange(fd_, -1), LOCK_UN);
}

FileLockHold LockFile::Lock(const std::string& path) {
    FileLockHold hold;
    if (!fd_ || path != path_) {
        fd_ = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
        path_ = path;
        if (!fd_) {
            hold.error_ = LastError();
            return hold;
        }
    }
    int rc;
    do {
        rc = ::flock(fd_.Get(), LOCK_EX);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        hold.error_ = LastError();
        return hold;
    }
    hold.fd_ = fd_.Get();
    return hold;
}

}  // namespace qxl::platform
