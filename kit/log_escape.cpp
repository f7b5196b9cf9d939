// SPDX-License-Identifier: Apache-2.0
#include "kit/log_escape.h"

#include "kit/ascii.h"

namespace qxkit {

// Copies text byte by byte, replacing control bytes with lower-case hex escapes: a newline becomes
// \x0a.
std::string EscapeControls(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // With quotes, the backslash is escaped too, so a literal \x0a stays distinct from an
        // escaped newline.
        if (c < 0x20 || c == 0x7F || (quotes && (c == '"' || c == '\\'))) {
            out += "\\x";
            AppendHexByte(out, c, kLowerHexDigits);
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace qxkit
