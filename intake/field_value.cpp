// SPDX-License-Identifier: Apache-2.0
#include "intake/field_value.h"

#include "common/text.h"
#include "common/widths.h"

namespace qxl {

// Holds each line end back until another line follows, so the value's last line break is never
// returned. "a\r\n" then "b" gives "a", then the encoded CR LF and "b".
std::string FieldValue::Next(std::string_view line) {
    std::size_t contentEnd = line.size();
    if (contentEnd > 0 && line[contentEnd - 1] == '\n') --contentEnd;
    if (contentEnd > 0 && line[contentEnd - 1] == '\r') --contentEnd;
    std::string text = QueryEncode(pendingEnd_);
    text += QueryEncode(line.substr(0, contentEnd), width::kValueHolder - 1);
    pendingEnd_ = line.substr(contentEnd);
    return text;
}

}  // namespace qxl
