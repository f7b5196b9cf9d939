// SPDX-License-Identifier: Apache-2.0
// Upload identifiers handed out from blocks that a process reserves in the
// shared identifier file (kUploadIdFile) under its lock, so that a busy
// process takes the lock, reads and rewrites the file once per block, not
// once per upload.
//
// The file holds the last identifier of the last block reserved, written
// before any of the block is handed out: whatever happens to a process, no
// other process is ever handed a number of its block, and a crash only
// skips the numbers it had not used. A process that reserves again while
// the file still ends with its own block (nobody reserved since) takes back
// what it did not use, and so does ReturnUnused, so that a quiet or stopped
// server leaves the last identifier it handed out in the file, where the next
// start finds it.
//
// Blocks follow the clock: an identifier is never older than the current
// second's first (NextUploadId), so a block whose numbers the clock has
// passed is left, and the next block starts at the clock. A block is one
// number, or twice as long as the last one when that was used up before the
// clock passed it, up to kMostUploadIds: a process at an upload a second or
// less reserves one number for every upload (so a crash skips none), and one at
// thousands a second a block of kMostUploadIds at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qxl {

inline constexpr uint32_t kMostUploadIds = 64;

class UploadIdBlocks {
public:
    // The next identifier at time `now` (seconds) from the block of `file`,
    // reserving a new block when it is used up or the clock has passed it.
    // nullopt when the file cannot be opened, locked or written: nothing was
    // handed out through it.
    std::optional<int32_t> Next(const std::string& file, uint32_t now);

    // Gives back every block's unused numbers whose file still ends with
    // that block.
    void ReturnUnused();

private:
    struct Block {
        int32_t last = 0;   // handed out last
        int32_t end = 0;    // the block's last number, as the file holds it
        uint32_t left = 0;  // numbers after `last` still to hand out
        uint32_t size = 1;  // of this block
        unsigned generation = 0;  // platform::ForkGeneration when reserved
    };
    std::optional<int32_t> Reserve(const std::string& file, uint32_t now, const Block* mine,
                                   uint32_t size);

    std::map<std::string, Block> blocks_;
};

// The identifier `steps` numbers after id, on the ring that NextUploadId
// runs on (from 2147483647 on to 1073741824).
int32_t AdvanceUploadId(int32_t id, uint32_t steps);

}  // namespace qxl
