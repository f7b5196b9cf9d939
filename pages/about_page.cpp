// SPDX-License-Identifier: Apache-2.0
#include "pages/about_page.h"

#include "abi/isapi_abi.h"
#include "common/text.h"
#include "common/upload_info.h"
#include "pages/page_top.h"

namespace qxl {

// Builds the About page by adding fixed HTML and a few formatted lines in display order;
// AddPageTop leaves its box and a list open, and the lines below close them, so the order of
// pieces matters.
Page AboutPage(const std::string& serverSoftware, const std::string& serverProtocol) {
    const std::string software = HtmlEscape(serverSoftware);
    const std::string protocol = HtmlEscape(serverProtocol);
    Page page;
    AddPageTop(page, "About", "About Page");
    page.Add("<FONT SIZE=+1>\n");
    page.Add(Format("%s %s", kProductName, kProductVersion));
    page.Add("<BR>\n");
    page.Add(Format("Compliant with MS-ISAPI Spec V.%d.%d<BR>\n", HSE_VERSION_MAJOR,
                    HSE_VERSION_MINOR));
    // The first "</UL>" closes the list that AddPageTop opened; the two "<UL>" after it stay open
    // around the server lines.
    for (const char* line : {"</FONT>\n<P>\n", "</UL>\n", "<UL>\n",
                             "<U><B>Environment:</B></U><P>\n", "<UL><FONT SIZE=-1>\n"})
        page.Add(line);
    page.Add(Format("<LI>Server Software: %s<BR>\n", software.c_str()));
    page.Add(Format("<LI>Server Protocol: %s<BR>\n", protocol.c_str()));
    // Starts by closing those two lists and ends by closing the cell, row, table and body from
    // AddPageTop.
    for (const char* line :
         {"</FONT></UL>\n", "</UL>\n", "<UL>\n", "</UL>\n", "<UL>\n", "<FONT SIZE=-1>\n", " \n",
          " \n", " \n", " \n", "   \n", "</FONT>\n", "<P>\n", "</UL>\n", "<P>\n", "<PRE>\n\n",
          "</PRE>\n", "</TD>\n", "</TR>\n", "</TABLE>\n", "</BODY>\n", "</HTML>\n"})
        page.Add(line);
    return page;
}

}  // namespace qxl
