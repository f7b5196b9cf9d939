// SPDX-License-Identifier: Apache-2.0
#include "pages/page_top.h"

#include "common/text.h"

namespace qxl {

// Opens the document, a one-cell table and a list and leaves them open: the caller must close the
// list, cell, row, table, body and html itself, in that order, after its own content.
void AddPageTop(Page& page, const char* title, const char* heading) {
    page.Add("<HTML>\n");
    page.Add("<HEAD>\n");
    page.Add(Format(" <TITLE>Quaxel Extension - %s -</TITLE>\n", title));
    for (const char* line : {"</HEAD>\n", "<BODY>\n", "<TABLE BORDER=1 CELLPADDING=4 WIDTH=99%>\n",
                             "<TR>\n", "<TD BGCOLOR=\"#FFFFC0\">\n",
                             "<FONT SIZE=+3>Quaxel Extension</FONT><BR>\n"})
        page.Add(line);
    page.Add(Format("<FONT SIZE=+1 COLOR=\"#FF0000\">%s</FONT><P>\n", heading));
    page.Add("<P>\n");
    page.Add("<UL>\n");
}

}  // namespace qxl
