#include "pages/page_footer.h"

#include "common/text.h"
#include "common/upload_info.h"
#include "core/server_io.h"

namespace qxl {

void WriteAboutLink(EXTENSION_CONTROL_BLOCK* ecb, const std::string& scriptName) {
    const bool linked = !IEquals(scriptName, kUnavailable);
    // The script name is the server's own mount path, not request data.
    if (linked) WriteText(ecb, Format("<A HREF=\"%s/About\">", scriptName.c_str()));
    WriteText(ecb, Format("%s %s", kProductName, kProductVersion));
    if (linked) WriteText(ecb, "</A> ");
}

}  // namespace qxl
