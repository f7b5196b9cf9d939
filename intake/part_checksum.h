// SPDX-License-Identifier: Apache-2.0
// The SHA-256 of a file part's data, taken from the bytes the delimiter
// search passes over: those run to the delimiter line, the data ends two
// bytes earlier (the CR LF in front of it), so the last two bytes seen are
// held back until more arrive.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/sha256.h"

namespace qxl {

class PartChecksum {
public:
    // The next bytes passed over, in order.
    void Add(std::string_view bytes);

    // The digest of everything added but the last two bytes, as lowercase
    // hex; starts over for the next part.
    std::string FinishHex();

private:
    static constexpr std::size_t kHeld = 2;  // CR LF before the delimiter

    Sha256 hash_;
    std::array<char, kHeld> held_{};
    std::size_t heldCount_ = 0;
};

}  // namespace qxl
