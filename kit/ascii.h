// SPDX-License-Identifier: Apache-2.0
// ASCII-only text helpers shared by the extension, the bridge, the host and
// the Apache module: names and switch values are compared and cased without
// any locale, bytes written as hex digits, and control bytes escaped for a
// log line.
#pragma once

#include <string>
#include <string_view>

namespace qxkit {

char ToLowerAscii(char c);
char ToUpperAscii(char c);
bool IEquals(std::string_view a, std::string_view b);
std::string ToUpperAscii(std::string_view text);
// text without the blanks (spaces and tabs) at either end.
std::string_view TrimBlanks(std::string_view text);
// The hexadecimal digits of either case, for every encoder that writes a byte
// as two of them.
inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";
// Appends a byte as two digits of `digits` (kLowerHexDigits or kUpperHexDigits).
inline void AppendHexByte(std::string& out, unsigned char byte, std::string_view digits) {
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}
// The value of a hexadecimal digit (either case), -1 for any other byte.
int HexDigitValue(char c);
// Each byte as two lower-case hexadecimal digits.
std::string LowerHex(std::string_view bytes);

// The text with bytes below 0x20 and 0x7F written as \xHH, and with quotes
// also '"' and '\', so that a logged request target or extension text
// cannot forge a log line or end a quoted field.
std::string EscapeControls(std::string_view text, bool quotes);

// EscapeControls with quotes: for fields a client or an extension controls.
inline std::string EscapeForLog(std::string_view text) { return EscapeControls(text, true); }

}  // namespace qxkit
