// SPDX-License-Identifier: Apache-2.0
#include "actions/smtp_text.h"

namespace qxl {

// Escapes each byte by what the previous one was: "a\n.b" goes out as "a\r\n..b".
void SmtpTextEncoder::Append(std::string_view text, std::string& wire) {
    for (char c : text) {
        if (lineStart_ && c == '.') wire += '.';
        if (c == '\n' && !afterCr_) wire += '\r';
        wire += c;
        afterCr_ = c == '\r';
        lineStart_ = c == '\n';
    }
}

}  // namespace qxl
