#include "pages/about_page.h"

#include <string>

#include "common/text.h"
#include "common/upload_info.h"
#include "core/server_io.h"
#include "pages/page_top.h"

namespace qxl {

void ShowAboutPage(EXTENSION_CONTROL_BLOCK* ecb) {
    const std::string software = HtmlEscape(GetServerValueOrMarker(ecb, "SERVER_SOFTWARE"));
    const std::string protocol = HtmlEscape(GetServerValueOrMarker(ecb, "SERVER_PROTOCOL"));
    SendHtmlHeader(ecb);
    WritePageTop(ecb, "About", "About Page");
    WriteText(ecb, "<FONT SIZE=+1>\n");
    WriteText(ecb, Format("%s %s", kProductName, kProductVersion));
    WriteText(ecb, "<BR>\n");
    WriteText(ecb, Format("Compliant with MS-ISAPI Spec V.%d.%d<BR>\n", HSE_VERSION_MAJOR,
                          HSE_VERSION_MINOR));
    for (const char* line : {"</FONT>\n<P>\n", "</UL>\n", "<UL>\n",
                             "<U><B>Environment:</B></U><P>\n", "<UL><FONT SIZE=-1>\n"})
        WriteText(ecb, line);
    WriteText(ecb, Format("<LI>Server Software: %s<BR>\n", software.c_str()));
    WriteText(ecb, Format("<LI>Server Protocol: %s<BR>\n", protocol.c_str()));
    for (const char* line :
         {"</FONT></UL>\n", "</UL>\n", "<UL>\n", "</UL>\n", "<UL>\n", "<FONT SIZE=-1>\n", " \n",
          " \n", " \n", " \n", "   \n", "</FONT>\n", "<P>\n", "</UL>\n", "<P>\n", "<PRE>\n\n",
          "</PRE>\n", "</TD>\n", "</TR>\n", "</TABLE>\n", "</BODY>\n", "</HTML>\n"})
        WriteText(ecb, line);
    ecb->dwHttpStatusCode = 200;
}

}  // namespace qxl
