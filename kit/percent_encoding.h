// SPDX-License-Identifier: Apache-2.0
// The one percent-encoder: the extension's query values, the bridge's header
// values and names, and the host's paths all go through it, each with its own
// set of bytes to keep. And its strict decoder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kit/ascii.h"

namespace qxkit {

// Every byte for which keep(byte) is false becomes %XX (upper-case hex). The
// result stops before the piece that would take it past limit bytes, so an
// escape is never cut in two.
template <typename Keep>
std::string PercentEncode(std::string_view text, Keep keep,
                          std::size_t limit = std::string_view::npos) {
    std::string out;
    out.reserve(text.size() < limit ? text.size() : limit);
    for (unsigned char c : text) {
        const bool kept = keep(c);
        if (out.size() + (kept ? 1 : 3) > limit) break;
        if (kept) {
            out += char(c);
        } else {
            out += '%';
            AppendHexByte(out, c, kUpperHexDigits);
        }
    }
    return out;
}

// Each %XX (hex of either case) as its byte, every other byte as it is;
// nullopt when a '%' is not followed by two hex digits.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace qxkit
