#include "pages/page_top.h"

#include "common/text.h"
#include "core/server_io.h"

namespace qxl {

void WritePageTop(EXTENSION_CONTROL_BLOCK* ecb, const char* title, const char* heading) {
    WriteText(ecb, "<HTML>\n");
    WriteText(ecb, "<HEAD>\n");
    WriteText(ecb, Format(" <TITLE>Quaxel Extension - %s -</TITLE>\n", title));
    for (const char* line : {"</HEAD>\n", "<BODY>\n", "<TABLE BORDER=1 CELLPADDING=4 WIDTH=99%>\n",
                             "<TR>\n", "<TD BGCOLOR=\"#FFFFC0\">\n",
                             "<FONT SIZE=+3>Quaxel Extension</FONT><BR>\n"})
        WriteText(ecb, line);
    WriteText(ecb, Format("<FONT SIZE=+1 COLOR=\"#FF0000\">%s</FONT><P>\n", heading));
    WriteText(ecb, "<P>\n");
    WriteText(ecb, "<UL>\n");
}

}  // namespace qxl
