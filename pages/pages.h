// SPDX-License-Identifier: Apache-2.0
// The extension's own HTML pages (About, Dump, the error page), each built
// whole before outcome/ sends it: the pieces go to the browser in order,
// each in one write. The progress pages are status_page.h's.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qxl {

struct Request;

struct Page {
    std::vector<std::string> pieces;

    void Add(std::string piece) { pieces.push_back(std::move(piece)); }
};

// The head of the About and Dump pages: the lines from "<HTML>" to the
// page-name line and its "<P>", "<UL>", the HTML head with its title and
// the yellow box with the extension's name and the page name. title goes
// into "Quaxel Extension - <title> -", heading under the name.
void AddPageTop(Page& page, const char* title, const char* heading);

// The name-and-version line that closes the error and dump pages, linked to
// the extension's About page when the script name is known.
void AddAboutLink(Page& page, const std::string& scriptName);

// The /about page: name, version, interface version and two facts about the
// hosting server, SERVER_SOFTWARE and SERVER_PROTOCOL (HTML-escaped here: a
// server may echo request data in them).
Page AboutPage(const std::string& serverSoftware, const std::string& serverProtocol);

// The small HTML page that tells an error number and a one-line message (a
// fixed text of the extension), closed by the About link for scriptName.
Page ErrorPage(const std::string& scriptName, std::string_view message, int number);

// The /dump page: where the configuration is, the values that steer uploads,
// and facts about client, server and OS. Values the client controls are
// HTML-escaped; configuration values are shown as they stand.
Page DumpPage(const Request& req);

}  // namespace qxl
