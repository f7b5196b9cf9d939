// SPDX-License-Identifier: Apache-2.0
// Message text as it goes over the wire after DATA.
#pragma once

#include <string>
#include <string_view>

namespace qxl {

// Converts message text for the wire: every line feed not already preceded
// by a carriage return becomes CR LF, and a period at the start of a line is
// doubled (transparency), so that no line of the text can end the data. Text
// may arrive in pieces of any size; the state carries across calls. The
// first byte ever appended starts a line.
class SmtpTextEncoder {
public:
    void Append(std::string_view text, std::string& wire);

private:
    bool lineStart_ = true;
    bool afterCr_ = false;
};

}  // namespace qxl
