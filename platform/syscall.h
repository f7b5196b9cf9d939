// The system calls that touch request files, behind one seam so that tests
// can make a chosen call fail with a chosen errno (a full disk, a failed
// seek) and see the real failure path run.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace qxl::platform {

enum class Call { Open, Read, Write, Seek, Truncate, CopyRange, Count };

int SysOpen(const char* path, int flags, mode_t mode = 0);
ssize_t SysRead(int fd, void* data, std::size_t size);
ssize_t SysWrite(int fd, const void* data, std::size_t size);
off_t SysSeek(int fd, off_t offset, int whence);
int SysTruncate(int fd, off_t length);
// copy_file_range; -1 with errno ENOSYS/EXDEV/EINVAL tells the caller to copy by hand.
ssize_t SysCopyRange(int in, off_t* inOffset, int out, off_t* outOffset, std::size_t size);

namespace seam {
// Test-only. After `skip` more calls of `call` succeed, the next `count`
// fail with errno `error`. Process-wide; tests that use it run serially.
void FailCall(Call call, int error, int skip = 0, int count = 1);
void ClearFailures();
}  // namespace seam

}  // namespace qxl::platform
