// SPDX-License-Identifier: Apache-2.0
#include "platform/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/syscall.h"

namespace qxl::platform {

OpenedFile OpenForWriting(const std::string& path) {
    // Without O_CREAT a missing file is an error, and without O_TRUNC the existing content stays.
    // A symbolic link as the last component is refused.
    OpenedFile opened{Fd(SysOpen(path.c_str(), O_WRONLY | O_NOFOLLOW)), {}};
    if (!opened.fd) opened.error = LastError();
    return opened;
}

std::error_code TruncateFile(int fd, uint64_t size) {
    int rc;
    do {
        // ftruncate leaves the file position where it was, so the caller still has to set it.
        rc = ::ftruncate(fd, off_t(size));
    } while (rc < 0 && errno == EINTR);
    return rc == 0 ? std::error_code() : LastError();
}

std::optional<uint64_t> FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return uint64_t(st.st_size);
}

}  // namespace qxl::platform
