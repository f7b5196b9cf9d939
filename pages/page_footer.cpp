// SPDX-License-Identifier: Apache-2.0
#include "pages/page_footer.h"

#include "common/text.h"
#include "common/upload_info.h"

namespace qxl {

void AddAboutLink(Page& page, const std::string& scriptName) {
    const bool linked = !IEquals(scriptName, kUnavailable);
    // The script name is the server's own mount path, not request data.
    if (linked) page.Add(Format("<A HREF=\"%s/About\">", scriptName.c_str()));
    page.Add(Format("%s %s", kProductName, kProductVersion));
    if (linked) page.Add("</A> ");
}

}  // namespace qxl
