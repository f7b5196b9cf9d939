/*
 * Copies a byte range between two descriptors, through the kernel first and through a buffer once
 * the kernel reports that it cannot. Both ways advance the same source offset and count, so a
 * switch midway neither loses nor repeats bytes. After the switch the rest of the range stays with
 * the buffer.
 */
#include "intake/block_copy.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/file.h"
#include "platform/syscall.h"

namespace qxl {
namespace {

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
            // Passing &in makes the kernel advance that offset and leave the source's own position
            // alone; the null pointer makes it write at the destination's position and move that
            // on.
            ssize_t n = platform::SysCopyRange(from, &in, to, nullptr, chunk);
            if (n > 0) {
                result.copied += uint64_t(n);
                continue;
            }
            if (n == 0) break;
            int error = errno;
            if (!KernelCannotCopy(error)) {
                result.ok = false;
                break;
            }
            kernel = false;
            buffer.resize(kBufferBlock);
            result.movedSourcePosition = true;
            // The buffered reads use the descriptor's own position, which the kernel copy never
            // moved, so it is set to the first byte still missing.
            if (platform::SysSeek(from, in, SEEK_SET) < 0) {
                result.ok = false;
                break;
            }
        }
        std::size_t chunk = left < buffer.size() ? std::size_t(left) : buffer.size();
        ssize_t n = platform::ReadFull(from, buffer.data(), chunk);
        if (n < 0) {
            result.ok = false;
            break;
        }
        // The source ended before length bytes: copied stays short and ok stays true.
        if (n == 0) break;
        if (platform::WriteAll(to, buffer.data(), std::size_t(n)) != std::size_t(n)) {
            result.ok = false;
            break;
        }
        in += n;
        result.copied += uint64_t(n);
    }
    return result;
}

}  // namespace qxl
