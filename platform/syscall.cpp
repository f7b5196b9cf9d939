// SPDX-License-Identifier: Apache-2.0
#include "platform/syscall.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>  // renameat2
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace qxl::platform {
namespace {

// The call again while a signal interrupts it: a request's file calls never
// fail with EINTR.
template <typename Call>
auto Retried(Call call) {
    // The type follows the wrapped call, so the ssize_t of a read or write is not narrowed to int.
    // errno is looked at only after a negative result, because a successful call leaves an older
    // value in it.
    decltype(call()) rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

}  // namespace

int SysOpen(const char* path, int flags, mode_t mode) {
    // When the hook fails the call, the kernel is never entered and the errno the hook set reaches
    // the caller untouched.
    if (BeforeCall(Call::Open, nullptr) == CallFault::Fail) return -1;
    return Retried([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

int SysOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
    if (BeforeCall(Call::Open, nullptr) == CallFault::Fail) return -1;
    return Retried([&] { return ::openat(dirFd, name, flags | O_CLOEXEC, mode); });
}

int SysOpenBeneath(int dirFd, const char* name, int flags) {
    if (BeforeCall(Call::OpenBeneath, nullptr) == CallFault::Fail) return -1;
    // Zeroed because openat2, unlike openat, rejects what it does not expect: a non-zero mode
    // without a creating flag gives EINVAL.
    struct open_how how {};
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    return Retried([&] { return int(::syscall(SYS_openat2, dirFd, name, &how, sizeof how)); });
}

ssize_t SysRead(int fd, void* data, std::size_t size) {
    // The hook gets the address of size and the lambda captures size by reference, so a cut made
    // here reaches the kernel: 4096 cut to 100 asks for 100 bytes, and the caller sees an ordinary
    // short read.
    if (BeforeCall(Call::Read, &size) == CallFault::Fail) return -1;
    return Retried([&] { return ::read(fd, data, size); });
}

ssize_t SysReadAt(int fd, void* data, std::size_t size, uint64_t offset) {
    if (BeforeCall(Call::Read, &size) == CallFault::Fail) return -1;
    return Retried([&] { return ::pread(fd, data, size, off_t(offset)); });
}

ssize_t SysWrite(int fd, const void* data, std::size_t size) {
    if (BeforeCall(Call::Write, &size) == CallFault::Fail) return -1;
    return Retried([&] { return ::write(fd, data, size); });
}

off_t SysSeek(int fd, off_t offset, int whence) {
    if (BeforeCall(Call::Seek, nullptr) == CallFault::Fail) return -1;
    return ::lseek(fd, offset, whence);
}

ssize_t SysCopyRange(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t size) {
    if (BeforeCall(Call::CopyRange, &size) == CallFault::Fail) return -1;
    // A non-null offset is advanced in place and the descriptor's own position stays put; a null
    // one uses and moves that position. The result may be less than size, and 0 means the end of
    // the input.
    return Retried([&] { return ::copy_file_range(in, inOffset, out, outOffset, size, 0); });
}

int SysSetAttribute(int fd, const char* name, const void* value, std::size_t size) {
    if (BeforeCall(Call::Mark, nullptr) == CallFault::Fail) return -1;
    return ::fsetxattr(fd, name, value, size, 0);
}

int SysRemoveAttribute(int fd, const char* name) {
    if (BeforeCall(Call::Mark, nullptr) == CallFault::Fail) return -1;
    return ::fremovexattr(fd, name);
}

int SysOpenUnnamed(int dirFd, const char* name, mode_t mode) {
    if (BeforeCall(Call::Unnamed, nullptr) == CallFault::Fail) return -1;
    // O_EXCL is not added here: with it the kernel would refuse to let SysLinkUnnamed name the
    // file later.
    return Retried([&] { return ::openat(dirFd, name, O_TMPFILE | O_RDWR | O_CLOEXEC, mode); });
}

int SysLinkUnnamed(int fd, int dirFd, const char* name) {
    if (BeforeCall(Call::Link, nullptr) == CallFault::Fail) return -1;
    // The descriptor itself where the kernel lets anyone name a file they
    // opened (Linux 6.10 on; before, only with CAP_DAC_READ_SEARCH), else
    // through its /proc link. Once the kernel said no, /proc from then on.
    static std::atomic<bool> byDescriptor{true};
    // Relaxed is enough, since no other data hangs on the flag: a thread that still sees true only
    // makes one more refused attempt.
    if (byDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
        // ENOENT is also what a missing target directory gives, so it does not settle the matter
        // and the /proc attempt decides. Any other error, such as EEXIST, is returned at once.
        if (errno != ENOENT && errno != EPERM) return -1;
    }
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // Without AT_SYMLINK_FOLLOW, linkat would try to link the /proc symbolic link itself instead
    // of the file behind it.
    const int rc = ::linkat(AT_FDCWD, self, dirFd, name, AT_SYMLINK_FOLLOW);
    // Remembered only after success here: that shows the target was fine and the descriptor form
    // was what the kernel refused.
    if (rc == 0) byDescriptor = false;
    return rc;
}

int SysRenameNoReplace(int fromDirFd, const char* from, int toDirFd, const char* to) {
    if (BeforeCall(Call::Rename, nullptr) == CallFault::Fail) return -1;
    return ::renameat2(fromDirFd, from, toDirFd, to, RENAME_NOREPLACE);
}

// Weak: a test binary's own definition takes its place.
__attribute__((weak)) CallFault BeforeCall(Call, std::size_t*) { return CallFault::None; }

}  // namespace qxl::platform
