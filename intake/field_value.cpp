// SPDX-License-Identifier: Apache-2.0
#include "intake/field_value.h"

#include "common/text.h"
#include "common/widths.h"

namespace qxl {

std::string FieldValue::Next(std::string_view line) {
    std::size_t contentEnd = line.size();
    // The LF is taken off first so that a CR before it becomes last: "ab\r\n" leaves contentEnd at
    // 2.
    if (contentEnd > 0 && line[contentEnd - 1] == '\n') --contentEnd;
    if (contentEnd > 0 && line[contentEnd - 1] == '\r') --contentEnd;
    std::string text = QueryEncode(pendingEnd_);
    text += QueryEncode(line.substr(0, contentEnd), width::kValueHolder - 1);
    // Replaced only after the previous end went into text; a line without an end leaves this
    // empty, so the next one joins on with no break.
    pendingEnd_ = line.substr(contentEnd);
    return text;
}

void AppendToFormFields(std::string& fields, std::string_view text) {
    constexpr std::size_t kMax = width::kFormFields - 1;
    if (fields.size() >= kMax) return;
    std::string_view piece = text.substr(0, kMax - fields.size());
    // Only a shortened piece can end mid-escape: "ab%0" has 2 characters from its last percent and
    // shrinks to "ab", while "ab%0D" has 3 and stays.
    if (const std::size_t percent = piece.rfind('%'); piece.size() < text.size() &&
                                                      percent != std::string_view::npos &&
                                                      piece.size() - percent < 3)
        piece = piece.substr(0, percent);
    fields.append(piece);
}

}  // namespace qxl
