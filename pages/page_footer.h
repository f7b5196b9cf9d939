#pragma once

#include <string>

#include "abi/isapi_abi.h"

namespace qxl {

// The name-and-version line that closes the error and dump pages, linked to
// the extension's About page when the script name is known.
void WriteAboutLink(EXTENSION_CONTROL_BLOCK* ecb, const std::string& scriptName);

}  // namespace qxl
