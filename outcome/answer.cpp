// SPDX-License-Identifier: Apache-2.0
#include "outcome/answer.h"

#include "request/cross_origin.h"

namespace qxl {

// Writes answers to the client in a fixed order: a header block closed by an empty line, then the
// body. JSON and general status answers pass through SendStatusHeader, which adds the reason
// phrase, while HTML pages hand their header straight to SendResponseHeader and redirects go to
// SendUrlRedirect. Body text must not be written before the header call.
constexpr int kHttpOk = 200;

namespace {

// The reasons of the statuses the JSON answer and the resumable protocol use.
const char* ReasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 423: return "Locked";
        case 460: return "Checksum Mismatch";
        case 507: return "Insufficient Storage";
        // A status without a case of its own keeps its number but goes out with this phrase, so a
        // newly used status needs a case above.
        default: return "Internal Server Error";
    }
}

// Starts the answer: the status line ("201 Created") and the header lines,
// which end with the empty line.
void SendStatusHeader(const Request& req, int status, std::string header) {
    SendResponseHeader(req, status, std::to_string(status) + " " + ReasonPhrase(status),
                       std::move(header));
}

}  // namespace

void WriteText(const Request& req, const std::string& text) { WriteToClient(req, text); }

void SendHtmlHeader(const Request& req) {
    SendResponseHeader(req, kHttpOk, {}, "Content-type: text/html\r\n\r\n");
}

void SendPage(const Request& req, const Page& page) {
    SendHtmlHeader(req);
    for (const std::string& piece : page.pieces) WriteText(req, piece);
}

void SendJson(const Request& req, int status, const std::string& text) {
    // The length counts bytes, so it must come from the same string that is written below. The
    // final "\r\n" closes the header whether or not there are cross-origin lines.
    SendStatusHeader(req, status,
                     "Content-Type: application/json\r\nContent-Length: " +
                         std::to_string(text.size()) + "\r\nCache-Control: no-store\r\n" +
                         CrossOriginHeaderLines(req) + "\r\n");
    WriteText(req, text);
}

void SendPreflight(const Request& req) {
    std::string lines = CrossOriginHeaderLines(req);
    // No lines means the origin is not allowed; the 204 then goes out bare and the browser blocks
    // the request itself.
    if (!lines.empty()) {
        lines += "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
                 "Access-Control-Allow-Headers: Accept, Content-Type, Authorization, "
                 "X-Requested-With, X-Request-ID\r\n"
                 "Access-Control-Max-Age: 86400\r\n";
    }
    SendStatusAnswer(req, 204, lines, {});
}

void SendStatusAnswer(const Request& req, int status, const std::string& headerLines,
                      const std::string& body, const char* contentType) {
    std::string header = headerLines;
    if (!body.empty()) header += std::string("Content-Type: ") + contentType + "\r\n";
    // HTTP forbids Content-Length on a 204. For other statuses an explicit 0 tells the client that
    // no body follows.
    if (status != 204) header += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    header += "\r\n";
    SendStatusHeader(req, status, std::move(header));
    if (!body.empty()) WriteText(req, body);
}

void SendRedirect(const Request& req, const std::string& url) { SendUrlRedirect(req, url); }

}  // namespace qxl
