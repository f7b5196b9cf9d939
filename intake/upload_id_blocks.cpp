// SPDX-License-Identifier: Apache-2.0
#include "intake/upload_id_blocks.h"

#include <algorithm>

#include "intake/admission.h"
#include "platform/file_lock.h"
#include "platform/process.h"

namespace qxl {

int32_t AdvanceUploadId(int32_t id, uint32_t steps) {
    constexpr uint32_t kLowest = 0x40000000u;
    constexpr uint32_t kRing = 0x40000000u;
    return int32_t(kLowest + ((uint32_t(id) - kLowest + steps) & (kRing - 1u)));
}

std::optional<int32_t> UploadIdBlocks::Next(const std::string& file, uint32_t now) {
    auto it = blocks_.find(file);
    // A block reserved before this process was forked is its parent's.
    Block* mine = it != blocks_.end() && it->second.generation == platform::ForkGeneration()
                      ? &it->second
                      : nullptr;
    uint32_t size = 1;
    // While the clock has not passed the block's last number, the numbers
    // run on from it: handed out from the block, or from a longer one when
    // it is used up. Once the clock passes, a block of one starts at it.
    if (mine != nullptr && NextUploadId(mine->last, now) == AdvanceUploadId(mine->last, 1)) {
        if (mine->left > 0) {
            mine->last = AdvanceUploadId(mine->last, 1);
            --mine->left;
            return mine->last;
        }
        size = std::min(mine->size * 2, kMostUploadIds);
    }
    return Reserve(file, now, mine, size);
}

std::optional<int32_t> UploadIdBlocks::Reserve(const std::string& file, uint32_t now,
                                               const Block* mine, uint32_t size) {
    int32_t first = 0;
    const std::optional<int64_t> end =
        platform::StepLockedNumber(file, [&](std::optional<int64_t> stored) -> int64_t {
            std::optional<int32_t> previous;
            if (stored && *stored >= INT32_MIN && *stored <= INT32_MAX) previous = int32_t(*stored);
            // Nobody has reserved since this process's block: what it did
            // not hand out is free again.
            if (mine != nullptr && previous == mine->end) previous = mine->last;
            first = NextUploadId(previous, now);
            return AdvanceUploadId(first, size - 1);
        });
    if (!end) return std::nullopt;
    blocks_[file] = Block{first, int32_t(*end), size - 1, size, platform::ForkGeneration()};
    return first;
}

void UploadIdBlocks::ReturnUnused() {
    for (auto& [file, block] : blocks_) {
        if (block.left == 0 || block.generation != platform::ForkGeneration()) continue;
        const Block& b = block;
        (void)platform::StepLockedNumber(file, [&b](std::optional<int64_t> stored) -> int64_t {
            if (!stored || *stored == b.end) return b.last;
            return *stored;
        });
        block.end = block.last;
        block.left = 0;
    }
}

}  // namespace qxl
