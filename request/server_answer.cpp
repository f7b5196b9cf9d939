// SPDX-License-Identifier: Apache-2.0
#include "request/server_answer.h"

#include <algorithm>

namespace qxl {

// Hands the pieces of an answer to the server through the request's control block, which must not
// be null here. The final header and the redirect both set answerStarted, and SendInterimAnswer
// reads it to refuse once either has begun. Body bytes and log text leave that flag alone.
void SendResponseHeader(const Request& req, int status, std::string statusLine,
                        std::string header) {
    EXTENSION_CONTROL_BLOCK* ecb = req.ecb;
    DWORD size = DWORD(header.size());
    ecb->dwHttpStatusCode = DWORD(status);
    // Set ahead of the call, whose result is dropped: a send that fails still counts as started.
    req.answerStarted = true;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER,
                               statusLine.empty() ? nullptr : statusLine.data(), &size,
                               reinterpret_cast<LPDWORD>(header.data()));
}

void WriteToClient(const Request& req, std::string_view text) {
    EXTENSION_CONTROL_BLOCK* ecb = req.ecb;
    DWORD n = DWORD(text.size());
    // The length travels in n, so the text needs no terminating NUL.
    ecb->WriteClient(ecb->ConnID, const_cast<char*>(text.data()), &n, 0);
}

void SendUrlRedirect(const Request& req, std::string url) {
    EXTENSION_CONTROL_BLOCK* ecb = req.ecb;
    DWORD size = DWORD(url.size());
    ecb->dwHttpStatusCode = 200;
    req.answerStarted = true;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, url.data(), &size,
                               nullptr);
}

bool SendInterimAnswer(const Request& req, int status, const std::string& headerLines) {
    EXTENSION_CONTROL_BLOCK* ecb = req.ecb;
    if (ecb->ServerSupportFunction == nullptr || req.answerStarted) return false;
    // The call takes a writable pointer, so it gets a copy of the caller's lines.
    std::string text = headerLines;
    DWORD code = DWORD(status);
    return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_INTERIM_RESPONSE, text.data(),
                                      &code, nullptr) != FALSE;
}

bool CloseConnection(const Request& req) {
    EXTENSION_CONTROL_BLOCK* ecb = req.ecb;
    if (ecb->ServerSupportFunction == nullptr) return false;
    return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_CLOSE_CONNECTION, nullptr, nullptr,
                                      nullptr) != FALSE;
}

void SetLogData(const Request& req, std::string_view text) {
    char* data = req.ecb->lpszLogData;
    // One byte is left for the NUL: with a buffer length of 80, a text of 100 characters keeps its
    // first 79.
    const std::size_t n = std::min(text.size(), std::size_t(HSE_LOG_BUFFER_LEN - 1));
    text.copy(data, n);
    data[n] = '\0';
}

}  // namespace qxl
