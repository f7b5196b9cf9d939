// Moves a stretch of one file into another in large blocks: in the kernel
// (copy_file_range) where it offers that, else through a read buffer.
#pragma once

#include <cstdint>

namespace qxl {

struct BlockCopy {
    uint64_t copied = 0;           // bytes that reached the destination
    bool ok = true;                // false: a block could not be read or written
    bool movedSourcePosition = false;  // the read-buffer path seeks the source
};

// Copies up to length bytes of `from`, starting at offset, to `to` at its
// current position (which advances). Stops early, with ok set, only at the
// end of `from`. Every call goes through platform/syscall.h, so tests can
// make a block fail.
BlockCopy CopyBlocks(int from, uint64_t offset, uint64_t length, int to);

}  // namespace qxl
