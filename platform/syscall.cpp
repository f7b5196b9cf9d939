// SPDX-License-Identifier: Apache-2.0
#include "platform/syscall.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <signal.h>
#include <stdio.h>  // renameat2
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <array>
#include <atomic>
#include <cerrno>

namespace qxl::platform {
namespace {

struct Injection {
    std::atomic<int> skip{0};
    std::atomic<int> count{0};
    std::atomic<int> error{0};           // 0: the call is shortened instead
    std::atomic<std::size_t> limit{0};
    std::atomic<int> killSkip{-1};  // calls left before the one that kills; -1: none
};

std::array<Injection, std::size_t(Call::Count)> gInjections;
std::atomic<bool> gArmed{false};

enum class Act { Run, Fail, Shorten };

// What this call is to do; on Fail errno is set, on Shorten size is cut.
Act Injected(Call call, std::size_t* size = nullptr) {
    if (!gArmed.load(std::memory_order_relaxed)) return Act::Run;
    Injection& f = gInjections[std::size_t(call)];
    if (f.killSkip.load() >= 0 && f.killSkip-- == 0) ::raise(SIGKILL);
    if (f.count.load() <= 0) return Act::Run;
    if (f.skip.load() > 0) {
        --f.skip;
        return Act::Run;
    }
    --f.count;
    if (const int error = f.error.load(); error != 0) {
        errno = error;
        return Act::Fail;
    }
    if (size != nullptr) *size = std::min(*size, f.limit.load());
    return Act::Shorten;
}

void Arm(Call call, int error, std::size_t limit, int skip, int count) {
    Injection& f = gInjections[std::size_t(call)];
    f.error = error;
    f.limit = limit;
    f.skip = skip;
    f.count = count;
    gArmed = true;
}

}  // namespace

int SysOpen(const char* path, int flags, mode_t mode) {
    if (Injected(Call::Open) == Act::Fail) return -1;
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int SysOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
    if (Injected(Call::Open) == Act::Fail) return -1;
    int fd;
    do {
        fd = ::openat(dirFd, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int SysOpenBeneath(int dirFd, const char* name, int flags) {
    if (Injected(Call::OpenBeneath) == Act::Fail) return -1;
    struct open_how how {};
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    int fd;
    do {
        fd = int(::syscall(SYS_openat2, dirFd, name, &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t SysRead(int fd, void* data, std::size_t size) {
    if (Injected(Call::Read, &size) == Act::Fail) return -1;
    ssize_t n;
    do {
        n = ::read(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t SysReadAt(int fd, void* data, std::size_t size, uint64_t offset) {
    if (Injected(Call::Read, &size) == Act::Fail) return -1;
    ssize_t n;
    do {
        n = ::pread(fd, data, size, off_t(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t SysWrite(int fd, const void* data, std::size_t size) {
    if (Injected(Call::Write, &size) == Act::Fail) return -1;
    ssize_t n;
    do {
        n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

off_t SysSeek(int fd, off_t offset, int whence) {
    if (Injected(Call::Seek) == Act::Fail) return -1;
    return ::lseek(fd, offset, whence);
}

ssize_t SysCopyRange(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t size) {
    if (Injected(Call::CopyRange, &size) == Act::Fail) return -1;
    ssize_t n;
    do {
        n = ::copy_file_range(in, inOffset, out, outOffset, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

int SysSetAttribute(int fd, const char* name, const void* value, std::size_t size) {
    if (Injected(Call::Mark) == Act::Fail) return -1;
    return ::fsetxattr(fd, name, value, size, 0);
}

int SysRemoveAttribute(int fd, const char* name) {
    if (Injected(Call::Mark) == Act::Fail) return -1;
    return ::fremovexattr(fd, name);
}

int SysOpenUnnamed(int dirFd, const char* name, mode_t mode) {
    if (Injected(Call::Unnamed) == Act::Fail) return -1;
    int fd;
    do {
        fd = ::openat(dirFd, name, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int SysLinkUnnamed(int fd, int dirFd, const char* name) {
    if (Injected(Call::Link) == Act::Fail) return -1;
    // The descriptor itself where the kernel lets anyone name a file they
    // opened (Linux 6.10 on; before, only with CAP_DAC_READ_SEARCH), else
    // through its /proc link. Once the kernel said no, /proc from then on.
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return -1;
    }
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const int rc = ::linkat(AT_FDCWD, self, dirFd, name, AT_SYMLINK_FOLLOW);
    if (rc == 0) byDescriptor = false;
    return rc;
}

int SysRenameNoReplace(int fromDirFd, const char* from, int toDirFd, const char* to) {
    if (Injected(Call::Rename) == Act::Fail) return -1;
    return ::renameat2(fromDirFd, from, toDirFd, to, RENAME_NOREPLACE);
}

namespace seam {

void FailCall(Call call, int error, int skip, int count) { Arm(call, error, 0, skip, count); }

void ShortenCall(Call call, std::size_t maxBytes, int skip, int count) {
    Arm(call, 0, maxBytes, skip, count);
}

void KillAt(Call call, int skip) {
    gInjections[std::size_t(call)].killSkip = skip;
    gArmed = true;
}

void ClearFailures() {
    for (Injection& f : gInjections) {
        f.count = 0;
        f.killSkip = -1;
    }
    gArmed = false;
}

}  // namespace seam
}  // namespace qxl::platform
