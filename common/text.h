// SPDX-License-Identifier: Apache-2.0
// Small text helpers shared by every subsystem.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kit/ascii.h"

namespace qxl {

// Keeps at most width - 1 characters: the widths of the data model count the
// terminating byte.
std::string CutToWidth(std::string_view text, std::size_t width);

// ASCII-only case-insensitive comparisons (switch and sentinel values).
using qxkit::IEquals;
bool IStartsWith(std::string_view text, std::string_view prefix);

// The leading decimal integer of a text (blanks, optional sign, digits), as
// a signed 32-bit value; a text without one counts as 0. Values beyond the
// 32-bit range are clamped rather than wrapped.
int32_t LeadingInt(std::string_view text);

// The same as a signed 64-bit value, for byte counts that exceed 2 GiB.
int64_t LeadingInt64(std::string_view text);

// Upper-cases ASCII a-z in place; every other byte stays.
void MakeUpper(std::string& text);

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Percent-encodes every byte but letters, digits and "-._~/:@!*()," (blank
// as "%20"), so that a value set into a query can never add a parameter or a
// fragment and a standard URL parser decodes exactly the original bytes. The
// result stops before the escape that would make it longer than limit.
std::string QueryEncode(std::string_view text, std::size_t limit = std::string_view::npos);

// A value for a quoted string inside a "javascript:" URL, which the browser
// percent-decodes before it runs the script: the text up to its first CR or
// LF, each backslash doubled, each quote (' and ") preceded by a backslash,
// "%", blanks and other control bytes percent-encoded. Stops before the piece
// that would take the doubled text past doubledLimit characters or the result
// past limit, so an escape is never cut in two.
std::string ScriptStringEscape(std::string_view text, std::size_t doubledLimit,
                               std::size_t limit);

// Length of the well-formed UTF-8 sequence at the start of a non-empty
// `rest` (1 to 4), or 0 when its first byte does not begin one (no overlong
// forms, no surrogates, nothing above U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view rest);

// The C0 control bytes 0x00-0x1F and 0x7F.
bool IsControlByte(char c);

// Whether the text holds a control: a C0 byte, or a C1 control, that is a
// byte 0x80-0x9F outside a well-formed UTF-8 sequence (0x9B alone starts a
// terminal command as ESC [ does) or U+0080-U+009F written in UTF-8. Other
// bytes above 0x7F, UTF-8 or not (a Latin-1 name), are no control.
bool HasControlByte(std::string_view text);

// The text with each byte of a control (as HasControlByte) written as "\xNN"
// (two upper-case hex digits), so that a log line read on a terminal shows it
// instead of obeying it. Every other byte stays as it is.
std::string EscapeControlBytes(std::string_view text);

// HTML-escapes &, <, >, " and ' for values a client controls.
std::string HtmlEscape(std::string_view text);

// Calls pair for each name=value piece of a query string, split at '&' and
// the first '='. A piece without '=' has an empty value; pieces with an empty
// name are skipped.
void ForEachQueryPair(std::string_view query,
                      const std::function<void(std::string_view name, std::string_view value)>& pair);

// Calls entry for each non-empty entry of a list written with blanks, tabs or
// commas between its entries (origins, header names).
void ForEachListEntry(std::string_view list, const std::function<void(std::string_view entry)>& entry);

}  // namespace qxl
