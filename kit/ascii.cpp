// SPDX-License-Identifier: Apache-2.0
#include "kit/ascii.h"

namespace qxkit {

// Cases, compares, trims and escapes text by fixed byte ranges, so bytes from 0x80 up keep their
// value when cased. IEquals folds both sides through ToLowerAscii, while LowerHex and
// EscapeControls share AppendHexByte for their digits.
char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

char ToUpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c; }

bool IEquals(std::string_view a, std::string_view b) {
    // Equal lengths are what lets the loop index b by a's positions.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
    return true;
}

std::string ToUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ToUpperAscii(c);
    return out;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string LowerHex(std::string_view bytes) {
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const unsigned char b : bytes) AppendHexByte(hex, b, kLowerHexDigits);
    return hex;
}

// The result points into the caller's bytes and must not outlive them; text of blanks alone comes
// back empty.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string EscapeControls(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    // Unsigned, because a negative char would pass the test for c < 0x20 and be escaped.
    for (unsigned char c : text) {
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
