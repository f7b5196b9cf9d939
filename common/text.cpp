// SPDX-License-Identifier: Apache-2.0
#include "common/text.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

#include "kit/ascii.h"
#include "kit/percent_encoding.h"

namespace qxl {

// Cuts, parses, formats, escapes and splits text, with no state kept between calls. Letter and
// digit tests here use explicit ASCII ranges, so the locale has no say in them. The control-byte
// functions share one path: Utf8SequenceLength measures a sequence, UnitAt classes it, and
// HasControlByte and EscapeControlBytes step on by its length. The two splitters hand their
// callbacks views into the caller's text, which must outlive any use of them.
std::string CutToWidth(std::string_view text, std::size_t width) {
    if (width == 0) return {};
    return std::string(text.substr(0, width - 1));
}

bool IStartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && IEquals(text.substr(0, prefix.size()), prefix);
}

// Parses in 64 bits and then clamps, so "3000000000" gives 2147483647.
int32_t LeadingInt(std::string_view text) {
    const int64_t value = LeadingInt64(text);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

int64_t LeadingInt64(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Saturates instead of overflowing.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // The test comes before the multiplication, which could overflow. At 922337203685477580 a
        // further 7 still fits and gives exactly kMax, while an 8 saturates; once at kMax, more
        // digits leave it there.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    // The magnitude is at most kMax, so the negation cannot overflow; the lowest result is -kMax,
    // one above the type's minimum.
    return negative ? -value : value;
}

void MakeUpper(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    // Nearly every line fits the stack buffer: one formatting pass.
    char buffer[256];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    std::string out;
    // n leaves out the terminating byte: 255 characters fit the buffer, 256 take the second pass.
    // A negative n, a formatting error, leaves the result empty.
    if (n > 0 && std::size_t(n) < sizeof buffer) {
        out.assign(buffer, std::size_t(n));
    } else if (n > 0) {
        // One byte more for the terminator that vsnprintf writes, trimmed off again below.
        out.resize(std::size_t(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(std::size_t(n));
    }
    va_end(again);
    va_end(args);
    return out;
}

namespace {

void AppendEscape(std::string& out, unsigned char c) {
    out += '%';
    qxkit::AppendHexByte(out, c, qxkit::kUpperHexDigits);
}

// "&", "=", "+", "#" and "%" are missing from the set, so they get encoded.
bool KeptInQuery(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~/:@!*(),").find(char(c)) != std::string_view::npos;
}

}  // namespace

std::string QueryEncode(std::string_view text, std::size_t limit) {
    return qxkit::PercentEncode(text, KeptInQuery, limit);
}

std::string ScriptStringEscape(std::string_view text, std::size_t doubledLimit,
                               std::size_t limit) {
    std::string out;
    std::size_t doubled = 0;  // the length the text has with backslashes doubled
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r' || c == '\n') break;
        std::string piece;
        if (c == '\\' || c == '\'' || c == '"') {
            piece = {'\\', ch};
        } else if (c == '%' || c <= ' ' || c == 0x7F) {
            AppendEscape(piece, c);
        } else {
            piece = ch;
        }
        // Only a backslash counts twice here. For a'b the doubled length is 3 although the output
        // a\'b has 4 bytes, which is why the two limits are tracked apart.
        const std::size_t doubledPiece = c == '\\' ? 2 : 1;
        // Both limits are tested before anything is added. With a doubledLimit of 2, a\b stops
        // after "a", since the backslash would bring the count to 3.
        if (doubled + doubledPiece > doubledLimit || out.size() + piece.size() > limit) break;
        doubled += doubledPiece;
        out += piece;
    }
    return out;
}

std::size_t Utf8SequenceLength(std::string_view rest) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    // 0xC0 and 0xC1 could only begin overlong forms, so they end in the last branch together with
    // stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;         // no overlong forms
        if (lead == 0xED) high = 0x9F;        // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;         // no overlong forms
        if (lead == 0xF4) high = 0x8F;        // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The size test must come first, as byte(1) would read past a cut sequence. ED A0 80, a
    // surrogate, fails here because A0 is above the 9F limit.
    if (rest.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

bool IsControlByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

namespace {

// The character at the start of a non-empty text: its length in bytes and
// whether it is a control (C0, or C1 as an 8-bit byte or in UTF-8).
struct TextUnit {
    std::size_t length;
    bool control;
};

TextUnit UnitAt(std::string_view rest) {
    const auto lead = static_cast<unsigned char>(rest[0]);
    const std::size_t length = Utf8SequenceLength(rest);
    // A malformed byte is a unit of length 1, never 0, so the loops that step by length always
    // move on. A lone 9B is a control, a lone E9 is not.
    if (length == 0) return {1, lead >= 0x80 && lead <= 0x9F};
    if (length == 1) return {1, IsControlByte(rest[0])};
    // U+0080 to U+009F are written C2 80 to C2 9F, so both bytes form one control.
    if (lead == 0xC2 && static_cast<unsigned char>(rest[1]) <= 0x9F) return {2, true};
    return {length, false};
}

}  // namespace

bool HasControlByte(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const TextUnit unit = UnitAt(text.substr(i));
        if (unit.control) return true;
        i += unit.length;
    }
    return false;
}

std::string EscapeControlBytes(std::string_view text) {
    if (!HasControlByte(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const TextUnit unit = UnitAt(text.substr(i));
        // Both bytes of a two-byte control are written out: C2 9B becomes \xC2\x9B.
        for (char c : text.substr(i, unit.length)) {
            if (!unit.control) {
                out += c;
                continue;
            }
            out += "\\x";
            qxkit::AppendHexByte(out, static_cast<unsigned char>(c), qxkit::kUpperHexDigits);
        }
        i += unit.length;
    }
    return out;
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Going byte by byte cannot damage UTF-8, since the bytes of a multi-byte sequence are all
    // above 0x7F and match no case.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

void ForEachListEntry(std::string_view list, const std::function<void(std::string_view entry)>& entry) {
    while (!list.empty()) {
        const std::size_t end = list.find_first_of(" \t,");
        // Adjacent separators leave an empty entry, skipped here: "a, b" gives "a", then nothing
        // for the blank after the comma, then "b".
        if (end != 0) entry(list.substr(0, end));
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
}

void ForEachQueryPair(std::string_view query,
                      const std::function<void(std::string_view name, std::string_view value)>& pair) {
    for (;;) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        std::size_t eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        // Names and values are passed on still percent-encoded. "a=1&b&=2" calls pair with a and
        // 1, then with b and an empty value, and skips the last piece; an empty query makes no
        // call.
        if (!name.empty())
            pair(name, eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        if (amp == std::string_view::npos) return;
        query.remove_prefix(amp + 1);
    }
}

}  // namespace qxl
