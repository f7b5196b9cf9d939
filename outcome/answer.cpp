// SPDX-License-Identifier: Apache-2.0
#include "outcome/answer.h"

#include <algorithm>

#include "request/cross_origin.h"

namespace qxl {

inline constexpr DWORD kHttpOk = 200;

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
        default: return "Internal Server Error";
    }
}

// Starts the answer: the status line ("201 Created") and the header lines,
// which end with the empty line.
void SendStatusHeader(const Request& req, int status, std::string header) {
    EXTENSION_CONTROL_BLOCK* ecb = req.ecb;
    std::string statusLine = std::to_string(status) + " " + ReasonPhrase(status);
    DWORD size = DWORD(header.size());
    ecb->dwHttpStatusCode = DWORD(status);
    req.answerStarted = true;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, statusLine.data(), &size,
                               reinterpret_cast<LPDWORD>(header.data()));
}

}  // namespace

// The server's answers to these calls are not acted on: a browser that has
// gone away cannot be told, and the request ends the same way either way.

void SetLogData(const Request& req, std::string_view text) {
    char* data = req.ecb->lpszLogData;
    const std::size_t n = std::min(text.size(), std::size_t(HSE_LOG_BUFFER_LEN - 1));
    text.copy(data, n);
    data[n] = '\0';
}

void WriteText(const Request& req, const std::string& text) {
    EXTENSION_CONTROL_BLOCK* ecb = req.ecb;
    DWORD n = DWORD(text.size());
    ecb->WriteClient(ecb->ConnID, const_cast<char*>(text.data()), &n, 0);
}

void SendHtmlHeader(const Request& req) {
    EXTENSION_CONTROL_BLOCK* ecb = req.ecb;
    std::string header = "Content-type: text/html\r\n\r\n";
    DWORD size = DWORD(header.size());
    ecb->dwHttpStatusCode = kHttpOk;
    req.answerStarted = true;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, nullptr, &size,
                               reinterpret_cast<LPDWORD>(header.data()));
}

void SendPage(const Request& req, const Page& page) {
    SendHtmlHeader(req);
    for (const std::string& piece : page.pieces) WriteText(req, piece);
}

void SendJson(const Request& req, int status, const std::string& text) {
    SendStatusHeader(req, status,
                     "Content-Type: application/json\r\nContent-Length: " +
                         std::to_string(text.size()) + "\r\nCache-Control: no-store\r\n" +
                         CrossOriginHeaderLines(req) + "\r\n");
    WriteText(req, text);
}

void SendPreflight(const Request& req) {
    std::string lines = CrossOriginHeaderLines(req);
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
    if (status != 204) header += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    header += "\r\n";
    SendStatusHeader(req, status, std::move(header));
    if (!body.empty()) WriteText(req, body);
}

void SendRedirect(const Request& req, const std::string& url) {
    EXTENSION_CONTROL_BLOCK* ecb = req.ecb;
    std::string copy = url;  // the callback takes a mutable buffer
    DWORD size = DWORD(copy.size());
    ecb->dwHttpStatusCode = kHttpOk;
    req.answerStarted = true;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, copy.data(), &size,
                               nullptr);
}

}  // namespace qxl
