#include "outcome/answer.h"

namespace qxl {

inline constexpr DWORD kHttpOk = 200;

// The server's answers to these calls are not acted on: a browser that has
// gone away cannot be told, and the request ends the same way either way.

void WriteText(EXTENSION_CONTROL_BLOCK* ecb, const std::string& text) {
    DWORD n = DWORD(text.size());
    ecb->WriteClient(ecb->ConnID, const_cast<char*>(text.data()), &n, 0);
}

void SendHtmlHeader(EXTENSION_CONTROL_BLOCK* ecb) {
    std::string header = "Content-type: text/html\r\n\r\n";
    DWORD size = DWORD(header.size());
    ecb->dwHttpStatusCode = kHttpOk;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, nullptr, &size,
                               reinterpret_cast<LPDWORD>(header.data()));
}

void SendPage(EXTENSION_CONTROL_BLOCK* ecb, const Page& page) {
    SendHtmlHeader(ecb);
    for (const std::string& piece : page.pieces) WriteText(ecb, piece);
}

void SendRedirect(EXTENSION_CONTROL_BLOCK* ecb, const std::string& url) {
    std::string copy = url;  // the callback takes a mutable buffer
    DWORD size = DWORD(copy.size());
    ecb->dwHttpStatusCode = kHttpOk;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, copy.data(), &size,
                               nullptr);
}

}  // namespace qxl
