// SPDX-License-Identifier: Apache-2.0
#include "pages/status_page.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <optional>

#include "common/text.h"
#include "common/widths.h"
#include "platform/file.h"

namespace qxl {
namespace {

// Builds the upload progress page and writes it to a file named after the client host.
// LocateStatusFile turns the request into a path and URL, PageLines lays out the page for one of
// three phases, and Joined makes the lines into the content of a StatusVersion. WriteStatusVersion
// then replaces the file; StartStatusPage does its own first write at 0 percent and also returns
// the lines for the browser. The state shared between calls is the atomic test observer.
std::string Line(std::string text) { return CutToWidth(text, width::kPageLine); }

// The lines the progress page and its error page share.
std::string RefreshLine(const Settings& s, const StatusLocation& where) {
    // The rate is inserted as text: "5" with the URL "/p/zhost.html" gives "5; URL=/p/zhost.html",
    // on which the browser loads that URL after five seconds.
    return Line(Format("<META HTTP-EQUIV=REFRESH CONTENT=\"%s; URL=%s\">\n",
                       s.PageRefreshRate.c_str(), where.url.c_str()));
}

std::string BodyLine(const Settings& s) {
    // The '#' is written here, so PageBgcolor has to be the bare digits, as in FFFFFF.
    return Line(Format("<BODY BGCOLOR=\"#%s\">\n", s.PageBgcolor.c_str()));
}

// The last lines of the page and of its error page alike.
std::vector<std::string> PageTail(const Settings& s) {
    return {"<P>\n", "</CENTER>\n", s.PageBottomText, "</BODY>\n", "</HTML>\n"};
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line;
    return all;
}

// True when the title holds exactly one conversion and it is a plain integer
// one (flags, width and precision allowed; no '*', no length modifier).
bool IsIntegerTitleFormat(const std::string& title) {
    // "%d", "%03d" and "%d%%" pass; "%s", "%ld", "%d %d" and a lone "%" at the end do not.
    // FormatPageTitle hands snprintf a single int, so a format that asked for more, or for another
    // type, would be undefined behaviour.
    int conversions = 0;
    for (std::size_t i = 0; i < title.size(); ++i) {
        if (title[i] != '%') continue;
        if (i + 1 < title.size() && title[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < title.size() && std::strchr("-+ #0", title[j]) && title[j] != '\0') ++j;
        while (j < title.size() && std::isdigit(static_cast<unsigned char>(title[j]))) ++j;
        if (j < title.size() && title[j] == '.') {
            ++j;
            while (j < title.size() && std::isdigit(static_cast<unsigned char>(title[j]))) ++j;
        }
        if (j >= title.size() || !std::strchr("diouxX", title[j])) return false;
        ++conversions;
        i = j;
    }
    return conversions == 1;
}

std::atomic<seam::StatusWriteObserver> gObserver{nullptr};

}  // namespace

void seam::ObserveStatusWrites(StatusWriteObserver observer) { gObserver = observer; }

std::string StatusFileHost(const std::optional<std::string>& remoteHost) {
    if (!remoteHost) return "unknown";
    // The cut comes first; the replacement swaps byte for byte, so the length holds. "a/b" becomes
    // "a_b", so a host name cannot add a folder to the path.
    std::string host = CutToWidth(*remoteHost, width::kClientHost);
    for (char& c : host) {
        // Without the cast, bytes above 127 would be negative where char is signed, and isalnum is
        // undefined for those.
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' ||
                          c == '-';
        if (!keep) c = '_';
    }
    return host;
}

StatusLocation LocateStatusFile(const Request& req) {
    StatusLocation where;
    where.clientHost = StatusFileHost(req.Variable("REMOTE_HOST"));
    // The file is written under docRoot but reloaded through urlRoot, so the server must map the
    // one to the other or the window will not find the page.
    const std::string& docRoot = req.policy().docRoot;
    const std::string& urlRoot = req.policy().urlRoot;
    where.path = CutToWidth(docRoot + "/z" + where.clientHost + ".html", width::kStatusFilePath);
    where.url = urlRoot + "/z" + where.clientHost + ".html";
    return where;
}

std::string FormatPageTitle(const std::string& title, int percent) {
    if (!IsIntegerTitleFormat(title)) return title;
    // A title of "%d" gets 2 + 32 = 34 bytes; at 40 percent snprintf returns 2 and the result is
    // "40".
    std::string out(title.size() + 32, '\0');
    // The format was checked above to take exactly one int.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(out.data(), out.size(), title.c_str(), percent);
#pragma GCC diagnostic pop
    if (n < 0) return title;
    // snprintf returns the length it would have needed, so a wide field must be capped: "%100d"
    // gets 37 bytes, returns 100 and is cut to 36 characters.
    out.resize(std::min<std::size_t>(std::size_t(n), out.size() - 1));
    return out;
}

namespace {

enum class Phase { Running, Done, Incomplete };

std::vector<std::string> PageLines(const Settings& s, const StatusLocation& where, Phase phase,
                                   int percent, uint32_t total, uint32_t received) {
    std::vector<std::string> lines;
    // Fits the longest case: a running page has the refresh line, 18 lines of head and table and 5
    // from PageTail; the other phases have 23.
    lines.reserve(24);
    if (phase == Phase::Running) {
        lines.push_back(RefreshLine(s, where));
    }
    lines.push_back("<HTML>\n");
    lines.push_back("<HEAD>\n");
    lines.push_back("<TITLE>\n");
    lines.push_back(Line(FormatPageTitle(s.PageTitle, percent)));
    // The percent sign comes from this literal, so a title format of "%d" shows as 40%.
    lines.push_back("%</TITLE>\n");
    lines.push_back("</HEAD>\n");
    lines.push_back(BodyLine(s));
    // Unlike the formatted lines, the header text does not go through Line and keeps its full
    // length.
    lines.push_back(s.PageHeaderText);
    lines.push_back("<CENTER>\n");
    lines.push_back(Line(Format("<B><U>%s</U></B><P>\n", s.TableCaption.c_str())));
    lines.push_back(Line(Format("<TABLE BORDER=%s>\n", s.TableBorder.c_str())));
    lines.push_back("<TR>\n");
    switch (phase) {
        case Phase::Done:
            lines.push_back(
                Line(Format("<TD>%s</TD><TD>Done!</TD>\n", s.TablePercentCaption.c_str())));
            break;
        case Phase::Incomplete:
            lines.push_back(Line(Format("<TD>%s</TD><TD>%s</TD>\n", s.TablePercentCaption.c_str(),
                                        kIncompleteText)));
            break;
        case Phase::Running:
            lines.push_back(Line(
                Format("<TD>%s</TD><TD>%d%s</TD>\n", s.TablePercentCaption.c_str(), percent, "%")));
            break;
    }
    lines.push_back("</TR>\n");
    lines.push_back("<TR>\n");
    // A finished page states just the received count; a running or incomplete one sets it against
    // the total, as in "512 of 2048".
    if (phase == Phase::Done)
        lines.push_back(Line(
            Format("<TD>%s</TD><TD>%u bytes received.</TD>\n", s.TableReceiveCaption.c_str(), received)));
    else
        lines.push_back(Line(Format("<TD>%s</TD><TD>%u of %u</TD>\n", s.TableReceiveCaption.c_str(),
                                    received, total)));
    lines.push_back("</TR>\n");
    lines.push_back("</TABLE>\n");
    for (std::string& line : PageTail(s)) lines.push_back(std::move(line));
    return lines;
}

}  // namespace

std::vector<std::string> StatusPageLines(const Settings& s, const StatusLocation& where,
                                         int percent, uint32_t total, uint32_t received) {
    // Exactly 100 picks Done; 99 stays Running and keeps reloading. The number never picks
    // Incomplete, so an upload that broke off must use the function below.
    return PageLines(s, where, percent == 100 ? Phase::Done : Phase::Running, percent, total,
                     received);
}

std::vector<std::string> IncompleteStatusPageLines(const Settings& s, const StatusLocation& where,
                                                   int percent, uint32_t total,
                                                   uint32_t received) {
    return PageLines(s, where, Phase::Incomplete, percent, total, received);
}

bool RewritesStatusFile(StatusRewrite rewrite, int percent) {
    // Under AtTenPercent, 40 leaves remainder 0 and is written, 45 leaves 5 and is not; 0 and 100
    // pass under either rule.
    return rewrite == StatusRewrite::Always || percent % 10 == 0;
}

StatusVersion StatusFileVersion(const Request& req, StatusRewrite rewrite, int percent,
                                uint32_t total, uint32_t received) {
    const StatusLocation where = LocateStatusFile(req);
    return {where.path, Joined(StatusPageLines(req.settings, where, percent, total, received)),
            StatusVersion::Report{rewrite, percent, total, received}};
}

StatusVersion IncompleteStatusFileVersion(const Request& req, int percent, uint32_t total,
                                          uint32_t received) {
    const StatusLocation where = LocateStatusFile(req);
    // The empty report makes WriteStatusVersion pass over the observer but still write the file.
    return {where.path,
            Joined(IncompleteStatusPageLines(req.settings, where, percent, total, received)),
            std::nullopt};
}

void WriteStatusVersion(const StatusVersion& version) {
    if (version.report) {
        // Loaded once, so the test and the call use the same pointer even if it is changed
        // meanwhile. The observer runs before the file is replaced, so it also hears of writes
        // that then fail.
        if (auto observer = gObserver.load()) {
            const StatusVersion::Report& r = *version.report;
            observer(r.rewrite, r.percent, r.total, r.received);
        }
    }
    (void)platform::ReplaceFileAtomically(version.path, version.content);
}

void WriteStatusFile(const Request& req, StatusRewrite rewrite, int percent, uint32_t total,
                     uint32_t received) {
    // Decided before the page is built, so a skipped report costs little. WriteStatusVersion does
    // not check the rule itself; whoever hands it a version directly must have asked first.
    if (!RewritesStatusFile(rewrite, percent)) return;
    WriteStatusVersion(StatusFileVersion(req, rewrite, percent, total, received));
}

StatusStart StartStatusPage(const Request& req) {
    const StatusLocation where = LocateStatusFile(req);
    const auto lines = StatusPageLines(req.settings, where, 0, req.totalBytes, 0);
    StatusStart start;
    Page& page = start.page;
    // A result that tests true means the write failed. The error page still carries the refresh
    // line, so the window goes on to try the progress URL.
    if (platform::ReplaceFileAtomically(where.path, Joined(lines))) {
        const Settings& s = req.settings;
        page.Add(RefreshLine(s, where));
        page.Add("<HTML>\n");
        page.Add("<HEAD>\n");
        page.Add("<TITLE>ERROR</TITLE>\n");
        page.Add("</HEAD>\n");
        page.Add(BodyLine(s));
        page.Add("<H3>ERROR</H3><P>\n");
        page.Add("Unable to create status html file:<BR>\n");
        page.Add(where.path);
        for (std::string& line : PageTail(s)) page.Add(std::move(line));
        return start;
    }
    page.pieces = lines;
    // Set only once the file is in place; the error branch returns with it false, which lets the
    // caller tell the two pages apart.
    start.written = true;
    return start;
}

// Takes no settings, so its colour is fixed, and it has no refresh line, so the window does not
// reload.
Page StatusDisabledPage() {
    Page page;
    for (const char* line :
         {"<HTML>\n", "<HEAD>\n", "<TITLE>ERROR</TITLE>\n", "</HEAD>\n",
          "<BODY BGCOLOR=\"#FFFFFF\">\n", "<H3>ERROR</H3><P>\n", "Upload status feature disabled!<BR>\n",
          "Please advise the webmaster<BR>\n", "<P>\n", "</BODY>\n", "</HTML>\n"})
        page.Add(line);
    return page;
}

}  // namespace qxl
