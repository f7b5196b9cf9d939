// SPDX-License-Identifier: Apache-2.0
// What the parser takes from one line of a multipart body. A line is the raw
// bytes a line read delivered; the texts taken from it end at its first NUL
// byte, as they are NUL-terminated texts everywhere after the parser.
#pragma once

#include <optional>
#include <string_view>

namespace qxl {

// The line up to its first NUL byte.
std::string_view LineText(std::string_view line);

// The stretch after the first "filename=" (exact case): leading double quotes
// skipped, ending at the next double quote or the end of the text. nullopt
// without "filename=" or when nothing but quotes and the line end follows
// (an empty file input). An unquoted name keeps the line end that follows it.
std::optional<std::string_view> ExtractFileName(std::string_view text);

// The same for "name=", with blanks and double quotes both skipped in front
// and both ending the name.
std::optional<std::string_view> ExtractFieldName(std::string_view text);

// The client's file name without any directory part: what follows the last
// backslash, then what follows the last slash.
std::string_view RemoteBaseName(std::string_view name);

// The delimiter text of a body: its first line cut at the first CR, LF or
// NUL byte.
std::string_view BoundaryText(std::string_view firstLine);

// Whether a line's text is a delimiter line: CR LF plus the text contains CR
// LF plus the boundary. As the boundary holds no CR, LF or NUL, that is the
// text beginning with the boundary, or any text when the boundary is empty.
bool IsDelimiterLine(std::string_view text, std::string_view boundary);

}  // namespace qxl
