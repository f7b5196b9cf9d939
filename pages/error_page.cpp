// SPDX-License-Identifier: Apache-2.0
#include "pages/error_page.h"

#include "common/text.h"
#include "pages/page_footer.h"

namespace qxl {

// Builds a self-contained page without AddPageTop, so the tags opened here are closed here; number
// appears in both the title and the red line.
Page ErrorPage(const std::string& scriptName, std::string_view message, int number) {
    Page page;
    page.Add("<HTML>\n");
    page.Add("<HEAD>\n");
    page.Add(Format("<TITLE>Quaxel - Error %d -</TITLE>\n", number));
    page.Add("</HEAD>\n");
    page.Add("<BODY>\n");
    page.Add("<FONT SIZE=+3>Quaxel Extension</FONT><BR>\n");
    page.Add(Format("<FONT SIZE=+1 COLOR=\"#FF0000\">Error %d</FONT><P>\n", number));
    page.Add("<HR>\n");
    // A string_view need not end in a NUL, which %s requires, so the message is copied into a
    // string first.
    page.Add(Format("<UL><LI><FONT SIZE=+1>%s</FONT></UL><P>\n", std::string(message).c_str()));
    page.Add("<P>\n");
    page.Add("<HR>\n<P>\n");
    page.Add("<FONT SIZE=-1>\n<P>\n");
    AddAboutLink(page, scriptName);
    page.Add("<BR>\n");
    page.Add("</FONT>\n<P>\n");
    page.Add("</BODY>\n");
    page.Add("</HTML>\n");
    return page;
}

}  // namespace qxl
