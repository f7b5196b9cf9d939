// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "pages/page.h"

namespace qxl {

// The small HTML page that tells an error number and a one-line message (a
// fixed text of the extension), closed by the About link for scriptName.
Page ErrorPage(const std::string& scriptName, std::string_view message, int number);

}  // namespace qxl
