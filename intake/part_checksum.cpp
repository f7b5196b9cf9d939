// SPDX-License-Identifier: Apache-2.0
#include "intake/part_checksum.h"

namespace qxl {

void PartChecksum::Add(std::string_view bytes) {
    // With "ab" held, adding "cde" hashes "ab", then "c", and holds "de".
    if (bytes.size() >= kHeld) {
        hash_.Update(held_.data(), heldCount_);
        hash_.Update(bytes.substr(0, bytes.size() - kHeld));
        bytes.copy(held_.data(), kHeld, bytes.size() - kHeld);
        heldCount_ = kHeld;
        return;
    }
    for (char c : bytes) {
        // A third byte shows that the oldest held one is data.
        if (heldCount_ == kHeld) {
            hash_.Update(held_.data(), 1);
            held_[0] = held_[1];
            heldCount_ = 1;
        }
        held_[heldCount_++] = c;
    }
}

std::string PartChecksum::FinishHex() {
    // The held bytes are dropped unhashed, and the next part starts with none.
    heldCount_ = 0;
    return hash_.FinishHex();
}

}  // namespace qxl
