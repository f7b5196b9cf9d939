// SPDX-License-Identifier: Apache-2.0
// What the extension says to the browser, through the web server: the only
// code that answers (through request/server_answer.h, which hands it to the
// server). Each send that starts the answer marks the request's
// answerStarted.
#pragma once

#include <string>
#include <string_view>

#include "pages/pages.h"
#include "request/request.h"
#include "request/server_answer.h"

namespace qxl {

// Sends the text in one write (an empty one makes one write of 0 bytes).
void WriteText(const Request& req, const std::string& text);

// "Content-type: text/html" and the empty line; stores status 200.
void SendHtmlHeader(const Request& req);

// The HTML header, then each piece of the page in one write.
void SendPage(const Request& req, const Page& page);

// Asks the server to redirect the browser to url; stores status 200.
void SendRedirect(const Request& req, const std::string& url);

// An application/json answer with the given HTTP status (200, 413, ...) and
// its length, then the text in one write. A page of an allowed origin may
// read it (request/cross_origin.h).
void SendJson(const Request& req, int status, const std::string& text);

// 204 to a browser's preflight for a form post: for an allowed origin, the
// methods and request headers its page may use; for any other, nothing
// that allows it.
void SendPreflight(const Request& req);

// An answer with any status (201, 204, 409, ...): the given header lines
// ("Name: value\r\n" each), then the body in one write when there is one.
// A body-less answer other than 204 says "Content-Length: 0".
void SendStatusAnswer(const Request& req, int status, const std::string& headerLines,
                      const std::string& body, const char* contentType = "text/plain; charset=utf-8");

}  // namespace qxl
