#include "pages/error_page.h"

#include <string>

#include "common/text.h"
#include "core/server_io.h"
#include "pages/page_footer.h"

namespace qxl {

void ShowErrorPage(EXTENSION_CONTROL_BLOCK* ecb, std::string_view message, int number) {
    const std::string scriptName = GetServerValueOrMarker(ecb, "SCRIPT_NAME");
    SendHtmlHeader(ecb);
    WriteText(ecb, "<HTML>\n");
    WriteText(ecb, "<HEAD>\n");
    WriteText(ecb, Format("<TITLE>Quaxel - Error %d -</TITLE>\n", number));
    WriteText(ecb, "</HEAD>\n");
    WriteText(ecb, "<BODY>\n");
    WriteText(ecb, "<FONT SIZE=+3>Quaxel Extension</FONT><BR>\n");
    WriteText(ecb, Format("<FONT SIZE=+1 COLOR=\"#FF0000\">Error %d</FONT><P>\n", number));
    WriteText(ecb, "<HR>\n");
    WriteText(ecb, Format("<UL><LI><FONT SIZE=+1>%s</FONT></UL><P>\n", std::string(message).c_str()));
    WriteText(ecb, "<P>\n");
    WriteText(ecb, "<HR>\n<P>\n");
    WriteText(ecb, "<FONT SIZE=-1>\n<P>\n");
    WriteAboutLink(ecb, scriptName);
    WriteText(ecb, "<BR>\n");
    WriteText(ecb, "</FONT>\n<P>\n");
    WriteText(ecb, "</BODY>\n");
    WriteText(ecb, "</HTML>\n");
    ecb->dwHttpStatusCode = 200;
}

}  // namespace qxl
