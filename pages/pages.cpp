// SPDX-License-Identifier: Apache-2.0
#include "pages/pages.h"

#include <string>

#include "abi/isapi_abi.h"
#include "common/text.h"
#include "common/upload_info.h"
#include "platform/file.h"
#include "platform/system.h"
#include "request/request.h"

namespace qxl {

// Assembles the About, error and dump pages as lists of HTML strings, kept in the order of the Add
// calls. The About and dump pages start from this shared head, which leaves a list, table cell,
// row, table and body open, so each of them must end those itself; the error page writes its own
// smaller head. The error and dump pages print name and version through AddAboutLink, the About
// page without a link. No state outlasts a call: each builder fills a local Page and returns it.
void AddPageTop(Page& page, const char* title, const char* heading) {
    page.Add("<HTML>\n");
    page.Add("<HEAD>\n");
    page.Add(Format(" <TITLE>Quaxel Extension - %s -</TITLE>\n", title));
    for (const char* line :
         {"</HEAD>\n", "<BODY>\n", "<TABLE BORDER=1 CELLPADDING=4 WIDTH=99%>\n", "<TR>\n",
          "<TD BGCOLOR=\"#FFFFC0\">\n", "<FONT SIZE=+3>Quaxel Extension</FONT><BR>\n"})
        page.Add(line);
    page.Add(Format("<FONT SIZE=+1 COLOR=\"#FF0000\">%s</FONT><P>\n", heading));
    page.Add("<P>\n");
    page.Add("<UL>\n");
}

void AddAboutLink(Page& page, const std::string& scriptName) {
    // Both anchor tags hang on this one flag, so the link is closed exactly when it was opened. A
    // script name of "/x/q.dll" links to "/x/q.dll/About"; with kUnavailable, name and version are
    // plain text.
    const bool linked = !IEquals(scriptName, kUnavailable);
    // The script name is the server's own mount path, not request data.
    if (linked) page.Add(Format("<A HREF=\"%s/About\">", scriptName.c_str()));
    page.Add(Format("%s %s", kProductName, kProductVersion));
    if (linked) page.Add("</A> ");
}

Page AboutPage(const std::string& serverSoftware, const std::string& serverProtocol) {
    const std::string software = HtmlEscape(serverSoftware);
    const std::string protocol = HtmlEscape(serverProtocol);
    Page page;
    AddPageTop(page, "About", "About Page");
    page.Add("<FONT SIZE=+1>\n");
    page.Add(Format("%s %s", kProductName, kProductVersion));
    page.Add("<BR>\n");
    // The two numbers are compile-time constants, so the line tells which interface the extension
    // was built against, not what the running server offers.
    page.Add(
        Format("Compliant with MS-ISAPI Spec V.%d.%d<BR>\n", HSE_VERSION_MAJOR, HSE_VERSION_MINOR));
    // Ends the large font and the list from AddPageTop, then opens an outer list and, after the
    // caption, a small-font list for the two facts.
    for (const char* line : {"</FONT>\n<P>\n", "</UL>\n", "<UL>\n",
                             "<U><B>Environment:</B></U><P>\n", "<UL><FONT SIZE=-1>\n"})
        page.Add(line);
    page.Add(Format("<LI>Server Software: %s<BR>\n", software.c_str()));
    page.Add(Format("<LI>Server Protocol: %s<BR>\n", protocol.c_str()));
    // The first two pieces end the facts list and its outer list, blocks without text follow, and
    // the last five end what AddPageTop left open.
    for (const char* line : {"</FONT></UL>\n",
                             "</UL>\n",
                             "<UL>\n",
                             "</UL>\n",
                             "<UL>\n",
                             "<FONT SIZE=-1>\n",
                             " \n",
                             " \n",
                             " \n",
                             " \n",
                             "   \n",
                             "</FONT>\n",
                             "<P>\n",
                             "</UL>\n",
                             "<P>\n",
                             "<PRE>\n\n",
                             "</PRE>\n",
                             "</TD>\n",
                             "</TR>\n",
                             "</TABLE>\n",
                             "</BODY>\n",
                             "</HTML>\n"})
        page.Add(line);
    return page;
}

// Does without AddPageTop, so there is no table or outer list to end. The message is inserted
// unescaped and must therefore be valid as HTML text.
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
    // A string_view need not end in a zero byte, which %s relies on; the temporary string supplies
    // one and lives until Format has returned.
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

Page DumpPage(const Request& req) {
    // The page keeps none of these references: each value is copied into a formatted string before
    // the function returns.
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
    // Meant for formats with a single %s; the operating system line below takes five arguments and
    // so calls Format itself.
    auto line = [&page](const char* format, const std::string& value) {
        page.Add(Format(format, value.c_str()));
    };
    AddPageTop(page, "Dump Page", "Dump Page");
    page.Add("<U><B>Localization:</B></U><P>");
    page.Add("<UL><FONT SIZE=-1>\n");
    // Scripts that read the dump page match this label, so it keeps its words.
    line("<LI>Windows Home Directory: %s<BR>\n", req.settings.ConfigurationDirectory);
    line("<LI>Quaxel Initialization File: %s<BR>\n", req.settings.ConfigurationPath);
    // A fresh open attempt, made while the page is built; its failure changes this one line and
    // does not stop the dump.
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
    // The result may be empty, so its fields are read only inside this block.
    if (auto os = platform::GetOsVersion()) {
        page.Add(Format("<LI>Operating System: MAJ:%d MIN:%d BLD:%d PID:%d CSD:%s<BR>\n", os->major,
                        os->minor, os->build, os->platformId, os->servicePack.c_str()));
    }
    // Order matters here: the Environment list is ended before the one from AddPageTop, and the
    // small font is opened last so that it covers the About line.
    for (const char* text :
         {"</FONT></UL>\n", "</UL>\n", "<PRE>\n\n", "</PRE>\n", "<P>\n", "<FONT SIZE=-1>\n<P>\n"})
        page.Add(text);
    AddAboutLink(page, scriptName);
    for (const char* text :
         {"<BR>\n", "</FONT>\n<P>\n", "</TD>\n", "</TR>\n", "</TABLE>\n", "</BODY>\n", "</HTML>\n"})
        page.Add(text);
    return page;
}

}  // namespace qxl
