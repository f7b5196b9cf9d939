#pragma once

#include "abi/isapi_abi.h"

namespace qxl {

// The /about page: name, version, interface version and two facts about the
// hosting server (HTML-escaped: a server may echo request data in them).
void ShowAboutPage(EXTENSION_CONTROL_BLOCK* ecb);

}  // namespace qxl
