// SPDX-License-Identifier: Apache-2.0
#include "kit/percent_encoding.h"

#include "kit/ascii.h"

namespace qxkit {

std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: "%41" passes with i + 2 = 2 and size 3, while "%4" is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexDigitValue(text[i + 1]), low = HexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Decoded bytes are not scanned again, so "%2541"
        // becomes "%41".
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace qxkit
