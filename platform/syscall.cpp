#include "platform/syscall.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace qxl::platform {
namespace {

struct Failure {
    std::atomic<int> skip{0};
    std::atomic<int> count{0};
    std::atomic<int> error{0};
};

std::array<Failure, std::size_t(Call::Count)> gFailures;
std::atomic<bool> gArmed{false};

// True when this call is to fail; errno is then set.
bool Injected(Call call) {
    if (!gArmed.load(std::memory_order_relaxed)) return false;
    Failure& f = gFailures[std::size_t(call)];
    if (f.count.load() <= 0) return false;
    if (f.skip.load() > 0) {
        --f.skip;
        return false;
    }
    --f.count;
    errno = f.error.load();
    return true;
}

}  // namespace

int SysOpen(const char* path, int flags, mode_t mode) {
    if (Injected(Call::Open)) return -1;
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t SysRead(int fd, void* data, std::size_t size) {
    if (Injected(Call::Read)) return -1;
    ssize_t n;
    do {
        n = ::read(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t SysWrite(int fd, const void* data, std::size_t size) {
    if (Injected(Call::Write)) return -1;
    ssize_t n;
    do {
        n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

off_t SysSeek(int fd, off_t offset, int whence) {
    if (Injected(Call::Seek)) return -1;
    return ::lseek(fd, offset, whence);
}

int SysTruncate(int fd, off_t length) {
    if (Injected(Call::Truncate)) return -1;
    int rc;
    do {
        rc = ::ftruncate(fd, length);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

ssize_t SysCopyRange(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t size) {
    if (Injected(Call::CopyRange)) return -1;
    ssize_t n;
    do {
        n = ::copy_file_range(in, inOffset, out, outOffset, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

namespace seam {

void FailCall(Call call, int error, int skip, int count) {
    Failure& f = gFailures[std::size_t(call)];
    f.error = error;
    f.skip = skip;
    f.count = count;
    gArmed = true;
}

void ClearFailures() {
    for (Failure& f : gFailures) f.count = 0;
    gArmed = false;
}

}  // namespace seam
}  // namespace qxl::platform
