// SPDX-License-Identifier: Apache-2.0
#include "pages/dump_page.h"

#include <string>

#include "common/text.h"
#include "pages/page_footer.h"
#include "pages/page_top.h"
#include "platform/file.h"
#include "platform/system.h"

namespace qxl {

// Reads policy values, settings and server variables from the request, then turns them into an
// ordered list of HTML pieces; nothing is sent from here. AddPageTop leaves a list, table cell,
// row, table and body open, and the closing pieces at the end must match them, so the two have to
// be changed together.
Page DumpPage(const Request& req) {
    const Policy& policy = req.policy();
    const std::string& violationUrl = policy.violation;
    const std::string& errorUrl = policy.error;
    const std::string& okUrl = policy.ok;
    const std::string& prefix = policy.prefix;
    const std::string& targetDir = policy.targetDir;
    const std::string software = HtmlEscape(req.VariableOrMarker("SERVER_SOFTWARE"));
    const std::string protocol = HtmlEscape(req.VariableOrMarker("SERVER_PROTOCOL"));
    const std::string agent = HtmlEscape(req.VariableOrMarker("HTTP_USER_AGENT"));
    const std::string scriptName = req.VariableOrMarker("SCRIPT_NAME");

    Page page;
    // The format must hold exactly one %s, since value is the sole argument; a percent sign inside
    // value is printed, not read as a conversion.
    auto line = [&page](const char* format, const std::string& value) {
        page.Add(Format(format, value.c_str()));
    };
    AddPageTop(page, "Dump Page", "Dump Page");
    page.Add("<U><B>Localization:</B></U><P>");
    page.Add("<UL><FONT SIZE=-1>\n");
    // Scripts that read the dump page match this label, so it keeps its words.
    line("<LI>Windows Home Directory: %s<BR>\n", req.settings.ConfigurationDirectory);
    line("<LI>Quaxel Initialization File: %s<BR>\n", req.settings.ConfigurationPath);
    // Tries the file at the moment the page is built, so the line tells whether it can be read
    // now, not whether the settings shown came from it.
    page.Add(platform::CanOpenForReading(req.settings.ConfigurationPath)
                 ? "<LI>---> OK: Ini file reached!<P>"
                 : "<LI>---> ERROR: Cannot read (access) the ini file!<P>");
    page.Add("</FONT></UL>\n");
    page.Add("<U><B>Configuration:</B></U><P>\n");
    page.Add("<UL><FONT SIZE=-1>\n");
    line("<LI>Upload Target Directory: %s<BR>\n", targetDir);
    line("<LI>Quaxel Log File Path: %s<BR>\n", req.settings.LogFile);
    line("<LI>Prefix to use: %s<BR>\n", prefix);
    line("<LI>Ok Redirection URL: %s<BR>\n", okUrl);
    line("<LI>Error Redirection URL: %s<BR>\n", errorUrl);
    line("<LI>Access Violation Redirection URL: %s<BR>\n", violationUrl);
    page.Add("</FONT></UL>\n");
    page.Add("<P>\n");
    page.Add("<U><B>Environment:</B></U><P>\n");
    page.Add("<UL><FONT SIZE=-1>\n");
    line("<LI>Client Software: %s<BR>\n", agent);
    line("<LI>Server Software: %s<BR>\n", software);
    line("<LI>Server Protocol: %s<BR>\n", protocol);
    // When the platform gives no version, this line is left out and the rest of the page stays the
    // same.
    if (auto os = platform::GetOsVersion()) {
        page.Add(Format("<LI>Operating System: MAJ:%d MIN:%d BLD:%d PID:%d CSD:%s<BR>\n",
                        os->major, os->minor, os->build, os->platformId,
                        os->servicePack.c_str()));
    }
    // The first piece ends the Environment list, the second the list AddPageTop opened; the last
    // opens the small font for the About line, ended below.
    for (const char* text : {"</FONT></UL>\n", "</UL>\n", "<PRE>\n\n", "</PRE>\n", "<P>\n",
                             "<FONT SIZE=-1>\n<P>\n"})
        page.Add(text);
    // scriptName goes on as read, since AddAboutLink compares it with kUnavailable to choose
    // between a link and plain text.
    AddAboutLink(page, scriptName);
    for (const char* text : {"<BR>\n", "</FONT>\n<P>\n", "</TD>\n", "</TR>\n", "</TABLE>\n",
                             "</BODY>\n", "</HTML>\n"})
        page.Add(text);
    return page;
}

}  // namespace qxl
