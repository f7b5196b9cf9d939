#pragma once

#include <string_view>

#include "abi/isapi_abi.h"

namespace qxl {

// The small HTML page that tells an error number and a one-line message
// (a fixed text of the extension), with status 200.
void ShowErrorPage(EXTENSION_CONTROL_BLOCK* ecb, std::string_view message, int number);

}  // namespace qxl
