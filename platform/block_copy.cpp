// SPDX-License-Identifier: Apache-2.0
#include "platform/block_copy.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/file.h"
#include "platform/syscall.h"

namespace qxl::platform {
namespace {

// Copies a byte range between two descriptors, asking the kernel first and changing over for good
// to plain reads and writes once it answers that it cannot. Both ways share one count and one
// source offset, so changing over midway neither repeats nor skips bytes.
constexpr std::size_t kKernelChunk = std::size_t(1) << 30;
constexpr std::size_t kBufferBlock = std::size_t(64) << 10;

// copy_file_range answers these when the files or the kernel do not support
// it; the same bytes can then still be moved by hand.
bool KernelCannotCopy(int error) {
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP ||
           error == ENOTSUP;
}

}  // namespace

BlockCopy CopyBlocks(int from, uint64_t offset, uint64_t length, int to) {
    BlockCopy result;
    off_t in = off_t(offset);
    bool kernel = true;
    std::vector<char> buffer;
    while (result.copied < length) {
        uint64_t left = length - result.copied;
        if (kernel) {
            std::size_t chunk = left < kKernelChunk ? std::size_t(left) : kKernelChunk;
            // The call reads at in and advances it, leaving the source's own position alone; the
            // null offset makes it use and advance the destination's position, where the buffer
            // path then carries on.
            ssize_t n = SysCopyRange(from, &in, to, nullptr, chunk);
            if (n > 0) {
                result.copied += uint64_t(n);
                continue;
            }
            if (n == 0) break;
            if (!KernelCannotCopy(errno)) {
                result.error = LastError();
                break;
            }
            kernel = false;
            buffer.resize(kBufferBlock);
            result.movedSourcePosition = true;
            // in already includes what the kernel copied: with offset 100 and 4096 bytes done,
            // reading resumes at 4196.
            if (SysSeek(from, in, SEEK_SET) < 0) {
                result.error = LastError();
                break;
            }
        }
        std::size_t chunk = left < buffer.size() ? std::size_t(left) : buffer.size();
        IoResult read = ReadFull(from, buffer.data(), chunk);
        if (read.error) {
            result.error = read.error;
            break;
        }
        // A short block is still written; the end shows as zero bytes on the next pass.
        if (read.bytes == 0) break;
        IoResult written = WriteAll(to, buffer.data(), read.bytes);
        if (written.error) {
            result.error = written.error;
            break;
        }
        in += off_t(read.bytes);
        result.copied += read.bytes;
    }
    return result;
}

}  // namespace qxl::platform
