// SPDX-License-Identifier: Apache-2.0
#include "kit/base64.h"

#include <cstdint>

namespace qxkit {
namespace {

// Regroups bits between bytes and characters of six bits each. Decoding strips the padding, maps
// each character through SextetOf and collects the bits until a byte is full; encoding takes three
// bytes at a time and treats a shorter tail apart.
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
    // Padding is dropped only from a length divisible by four; in "TQ=" the sign stays and fails
    // in SextetOf.
    if (text.size() % 4 == 0 && !text.empty()) {
        if (text.ends_with("==")) {
            text.remove_suffix(2);
        } else if (text.ends_with('=')) {
            text.remove_suffix(1);
        }
    }
    // A single character left over carries six bits, too few for a byte.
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
        // For "TQ", 19 and 16 make twelve bits: the upper eight are 'M' and four zeros remain.
        // "TR" leaves 0001 and is refused after the loop.
        if (count >= 8) {
            count -= 8;
            out += char((bits >> count) & 0xFF);
        }
    }
    // Whatever is left is padding and must be zero.
    if ((bits & ((1u << count) - 1u)) != 0) return std::nullopt;
    return out;
}

std::string EncodeBase64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    std::size_t i = 0;
    // Written as i + 2 because size() - 2 would wrap around for inputs under two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                           uint32_t(uint8_t(bytes[i + 2]));
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        // Missing bytes count as zero, which keeps the spare bits zero as DecodeBase64 demands:
        // "M" becomes "TQ==".
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | (two ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += two ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace qxkit
