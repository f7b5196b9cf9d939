// SPDX-License-Identifier: Apache-2.0
// Header lines: the field type, the encoding that keeps every byte an
// extension hands over valid on a header line, and the reading of an
// extension's status text and header text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/http_fields.h"
#include "kit/percent_encoding.h"

namespace qxbridge {

using qxkit::HeaderField;

// Bytes that may not stand in a field value (controls other than HTAB,
// DEL) become %XX; everything else stays.
std::string EncodeFieldValue(std::string_view value);

// Bytes that are not token characters become %XX ('%' is one, so the result
// is a token). An empty name stays empty.
std::string EncodeFieldName(std::string_view name);

// For Location: controls, blanks, DEL and bytes above 0x7F become %XX, so the
// value is a URI reference whatever the extension composed.
std::string EncodeUrl(std::string_view url);

struct StatusLine {
    unsigned code = 200;
    std::string reason;  // encoded; empty: use the standard reason phrase
};

// "302 Object Moved", "404" or "200 OK": a code of 200 to 599 and an
// optional reason. nullopt for anything else.
std::optional<StatusLine> ParseStatusText(std::string_view text);

struct ExtensionHeader {
    std::vector<HeaderField> fields;  // names and values encoded
    std::string bodyStart;            // text after the empty line, if any
    std::vector<std::string> dropped; // lines that were not "name: value"
};

// Splits the header text an extension sends ("Content-type: text/html\r\n\r\n")
// into fields. Lines end with CRLF or LF; a line that begins with a blank
// continues the previous value; the first empty line ends the header.
ExtensionHeader ParseExtensionHeader(std::string_view text);

// Fields the host sets itself from the framing it chooses; an extension's
// own are not passed on (Content-Length is read by the caller first).
bool IsHostOwnedField(std::string_view name);

}  // namespace qxbridge
