// SPDX-License-Identifier: Apache-2.0
#include "bridge/log_text.h"

namespace qxbridge {

// Escapes byte by byte as two hex digits, so a line feed becomes \x0a; with quotes set the
// backslash is escaped too, keeping real and escaped text distinguishable.
std::string EscapeControls(std::string_view text, bool quotes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || (quotes && (c == '"' || c == '\\'))) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace qxbridge
