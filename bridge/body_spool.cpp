// SPDX-License-Identifier: Apache-2.0
#include "bridge/body_spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "kit/ascii.h"

namespace qxbridge {

// The error is meaningful only when nullopt comes back: after a successful fallback it still holds
// the first open's errno.
std::optional<BodySpool> BodySpool::Create(const std::string& directory, int& error) {
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return BodySpool(fd);
    error = errno;
    // O_TMPFILE needs the file system's support (NFS has none).
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) return std::nullopt;
    std::string name = directory;
    if (name.empty() || name.back() != '/') name += '/';
    name += ".quaxel-body-XXXXXX";
    // Fills in the X's in place, hence the writable buffer. The name is unlinked at once, so the
    // file's space is freed when the descriptor closes.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    ::unlink(name.c_str());
    return BodySpool(fd);
}

BodySpool& BodySpool::operator=(BodySpool&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // Leaves -1 behind so that the other object's destructor does not close the descriptor now
        // held here.
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

BodySpool::~BodySpool() {
    if (fd_ >= 0) ::close(fd_);
}

// Returns 0 or an errno value. Because size_ grows with each partial write, it stays right after a
// failure: if 6 of 10 bytes go in and the next write fails with ENOSPC, size_ has grown by 6.
int BodySpool::Append(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            return err;
        }
        bytes += n;
        size -= std::size_t(n);
        size_ += std::uint64_t(n);
    }
    return 0;
}

std::error_code BodySpool::ReadAt(void* into, std::size_t size, std::uint64_t offset,
                                  std::size_t& got) const {
    got = 0;
    for (;;) {
        // pread leaves the file position alone, so reads do not disturb where Append writes next.
        // A got of 0 without an error means the end of the file, for a nonzero size.
        const ssize_t n = ::pread(fd_, into, size, off_t(offset));
        if (n >= 0) {
            got = std::size_t(n);
            return {};
        }
        const int err = errno;
        if (err != EINTR) return std::error_code(err, std::generic_category());
    }
}

bool IsVolumeFull(int error) { return error == ENOSPC || error == EDQUOT; }

void DescribeSpooledBody(RequestInfo& request, std::uint64_t length) {
    // The spooled body is no longer chunked, so the old framing fields must go, duplicates
    // included, before the one true length is added.
    std::erase_if(request.headers, [](const HeaderLine& field) {
        return qxkit::IEquals(field.name, "Transfer-Encoding") || qxkit::IEquals(field.name, "Content-Length");
    });
    request.headers.push_back({"Content-Length", std::to_string(length)});
    request.contentLength = length;
}

}  // namespace qxbridge
