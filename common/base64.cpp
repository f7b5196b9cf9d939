// SPDX-License-Identifier: Apache-2.0
#include "common/base64.h"

#include <cstdint>

namespace qxl {
namespace {

// Decodes base64 by collecting six bits per character and writing a byte whenever at least eight
// are waiting. SextetOf returns -1 outside the alphabet, which makes DecodeBase64 return nullopt;
// a '=' that remains after the padding is cut fails the same way.
int SextetOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
    if (text.size() % 4 == 0 && !text.empty()) {
        if (text.ends_with("==")) {
            text.remove_suffix(2);
        } else if (text.ends_with('=')) {
            text.remove_suffix(1);
        }
    }
    // A single leftover character carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int sextet = SextetOf(c);
        if (sextet < 0) return std::nullopt;
        bits = (bits << 6) | uint32_t(sextet);
        count += 6;
        // For "QQ", 12 bits hold 1040: 1040 >> 4 is 65, "A", and the 4 bits left are zero.
        if (count >= 8) {
            count -= 8;
            out += char((bits >> count) & 0xFF);
        }
    }
    // Whatever is left is padding and must be zero.
    if ((bits & ((1u << count) - 1u)) != 0) return std::nullopt;
    return out;
}

}  // namespace qxl
