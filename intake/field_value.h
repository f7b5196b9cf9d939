// SPDX-License-Identifier: Apache-2.0
// The text a plain form field's value adds to FormFields, line by line.
#pragma once

#include <string>
#include <string_view>

namespace qxl {

// Each value line is percent-encoded (QueryEncode, at most the value holder's
// width per line), and the line end between two lines is kept, encoded
// ("%0D%0A"), so a text area arrives with its line breaks. The last line's
// end is the one in front of the delimiter and belongs to no value, so a line
// end is only written once the next value line turns up.
class FieldValue {
public:
    // What to append for one more value line (a line as read, end included).
    std::string Next(std::string_view line);

private:
    std::string pendingEnd_;
};

// Appends text to the form's fields, cut to what FormFields holds, never
// cutting a percent escape in two at the end.
void AppendToFormFields(std::string& fields, std::string_view text);

}  // namespace qxl
