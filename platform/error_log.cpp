// SPDX-License-Identifier: Apache-2.0
#include "platform/error_log.h"

#include <unistd.h>

#include <string>

namespace qxl::platform {

void ErrorLogLine(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string line = "quaxel: ";
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            line += "\\x";
            line += kHex[c >> 4];
            line += kHex[c & 0xF];
        } else {
            line += char(c);
        }
    }
    line += '\n';
    (void)::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace qxl::platform
