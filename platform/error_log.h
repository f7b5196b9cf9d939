// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace qxl::platform {

// One line "quaxel: <text>" on the process's standard error (the web
// server's error log), in one write so that threads' lines never interleave.
// Control bytes of text are shown as \xNN.
void ErrorLogLine(std::string_view text);

}  // namespace qxl::platform
