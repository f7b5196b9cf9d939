// SPDX-License-Identifier: Apache-2.0
// The system calls that touch request files, behind one seam so that tests
// can make a chosen call fail with a chosen errno (a full disk, a failed
// seek) or move fewer bytes than asked (a short read or write), and see the
// real code path run (BeforeCall below).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace qxl::platform {

// OpenBeneath is the openat2 system call alone: failing it with ENOSYS
// shows the path taken on a kernel without it.
// Unnamed is an open with O_TMPFILE, Link the naming of such a file.
enum class Call { Open, Read, Write, Seek, CopyRange, OpenBeneath, Mark, Rename, Unnamed, Link, Count };

// Open flags are this layer's business: callers use the named helpers of
// platform/file.h.
[[nodiscard]] int SysOpen(const char* path, int flags, mode_t mode = 0);
// openat: name relative to the open directory dirFd (counts as Open).
[[nodiscard]] int SysOpenAt(int dirFd, const char* name, int flags, mode_t mode = 0);
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS: name resolved inside
// dirFd without passing through any symbolic link. -1 with ENOSYS where the
// kernel lacks the call.
[[nodiscard]] int SysOpenBeneath(int dirFd, const char* name, int flags);
[[nodiscard]] ssize_t SysRead(int fd, void* data, std::size_t size);
[[nodiscard]] ssize_t SysWrite(int fd, const void* data, std::size_t size);
// pread (counts as Read): the file position stays where it is.
[[nodiscard]] ssize_t SysReadAt(int fd, void* data, std::size_t size, uint64_t offset);
[[nodiscard]] off_t SysSeek(int fd, off_t offset, int whence);
// copy_file_range; -1 with errno ENOSYS/EXDEV/EINVAL tells the caller to copy by hand.
[[nodiscard]] ssize_t SysCopyRange(int in, off_t* inOffset, int out, off_t* outOffset,
                                   std::size_t size);
// fsetxattr and fremovexattr (Call::Mark, both).
[[nodiscard]] int SysSetAttribute(int fd, const char* name, const void* value, std::size_t size);
[[nodiscard]] int SysRemoveAttribute(int fd, const char* name);
// openat with O_TMPFILE | O_RDWR: an unnamed file in the directory name
// names (relative to dirFd), gone when closed unless it is linked.
[[nodiscard]] int SysOpenUnnamed(int dirFd, const char* name, mode_t mode);
// linkat of the unnamed file open as fd to name (relative to dirFd), by its
// descriptor where the kernel allows it without privilege, else through
// /proc/self/fd; never replaces: EEXIST.
[[nodiscard]] int SysLinkUnnamed(int fd, int dirFd, const char* name);
// renameat2 with RENAME_NOREPLACE, each name relative to its open directory
// (AT_FDCWD: the working directory); -1 with errno EINVAL or ENOSYS when the
// file system or kernel cannot keep the target from being replaced.
[[nodiscard]] int SysRenameNoReplace(int fromDirFd, const char* from, int toDirFd, const char* to);

// What a call is to do before it runs: run as asked, fail (errno set), or
// run with *size cut (size is null for a call that moves no bytes). The
// shipped library always runs the call as asked; a test binary links an
// object of its own that replaces this function
// (tests/support/platform_faults.h), so the fault injection is never part
// of the library a server loads.
enum class CallFault { None, Fail, Shorten };
CallFault BeforeCall(Call call, std::size_t* size);

}  // namespace qxl::platform
