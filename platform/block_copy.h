// SPDX-License-Identifier: Apache-2.0
// Moves a stretch of one file into another in large blocks: in the kernel
// (copy_file_range) where it offers that, else through a read buffer.
#pragma once

#include <cstdint>
#include <system_error>

namespace qxl::platform {

struct BlockCopy {
    uint64_t copied = 0;               // bytes that reached the destination
    std::error_code error;             // a block could not be read or written
    bool movedSourcePosition = false;  // the read-buffer path seeks the source
    bool ok() const { return !error; }
};

// Copies up to length bytes of `from`, starting at offset, to `to` at its
// current position (which advances). Stops early without an error only at
// the end of `from`. Every call goes through platform/syscall.h, so tests can
// make a block fail or come back short.
[[nodiscard]] BlockCopy CopyBlocks(int from, uint64_t offset, uint64_t length, int to);

}  // namespace qxl::platform
