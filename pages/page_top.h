// SPDX-License-Identifier: Apache-2.0
// The head of the extension's own pages (About, Dump): the HTML head with
// its title and the yellow box with the extension's name and the page name.
#pragma once

#include "pages/page.h"

namespace qxl {

// Adds the lines from "<HTML>" to the page-name line and its "<P>", "<UL>".
// title goes into "Quaxel Extension - <title> -", heading under the name.
void AddPageTop(Page& page, const char* title, const char* heading);

}  // namespace qxl
