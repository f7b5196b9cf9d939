// What the extension says to the browser, through the web server: the only
// code that calls WriteClient and the response and redirect requests, always
// with the request's ConnID.
#pragma once

#include <cstdint>
#include <string>

#include "abi/isapi_abi.h"
#include "pages/page.h"

namespace qxl {

// Sends the text in one write (an empty one makes one write of 0 bytes).
void WriteText(EXTENSION_CONTROL_BLOCK* ecb, const std::string& text);

// "Content-type: text/html" and the empty line; stores status 200.
void SendHtmlHeader(EXTENSION_CONTROL_BLOCK* ecb);

// The HTML header, then each piece of the page in one write.
void SendPage(EXTENSION_CONTROL_BLOCK* ecb, const Page& page);

// Asks the server to redirect the browser to url; stores status 200.
void SendRedirect(EXTENSION_CONTROL_BLOCK* ecb, const std::string& url);

// An application/json answer with the given HTTP status (200, 413, ...) and
// its length, then the text in one write.
void SendJson(EXTENSION_CONTROL_BLOCK* ecb, int status, const std::string& text);

// Whether this thread's request has sent its answer's header or redirect
// yet (a request runs on one thread from start to end); reset when a
// request begins. After an exception it tells whether an answer can still
// be given.
void BeginAnswer();
bool AnswerStarted();

}  // namespace qxl
