// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "pages/page.h"

namespace qxl {

// The name-and-version line that closes the error and dump pages, linked to
// the extension's About page when the script name is known.
void AddAboutLink(Page& page, const std::string& scriptName);

}  // namespace qxl
