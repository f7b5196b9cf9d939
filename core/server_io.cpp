/*
 * Turns the control block's C callbacks into calls on strings and optionals. The callbacks take
 * mutable pointers and in-out sizes, so each function that calls one casts or copies its text and
 * passes the address of a local DWORD.
 */
#include "core/server_io.h"

#include <cstring>
#include <vector>

#include "common/upload_info.h"
#include "common/widths.h"

namespace qxl {

inline constexpr DWORD kHttpOk = 200;

uint32_t WriteText(EXTENSION_CONTROL_BLOCK* ecb, const char* text) {
    if (text == nullptr) return 0;
    DWORD n = DWORD(std::strlen(text));
    // n goes in as the length and is returned as the callback leaves it.
    ecb->WriteClient(ecb->ConnID, const_cast<char*>(text), &n, 0);
    return n;
}

uint32_t WriteText(EXTENSION_CONTROL_BLOCK* ecb, const std::string& text) {
    // The length comes from size(), so text with NUL bytes inside is passed whole, where the
    // pointer overload stops at the first one.
    DWORD n = DWORD(text.size());
    ecb->WriteClient(ecb->ConnID, const_cast<char*>(text.data()), &n, 0);
    return n;
}

void SendHtmlHeader(EXTENSION_CONTROL_BLOCK* ecb) {
    std::string header = "Content-type: text/html\r\n\r\n";
    DWORD size = DWORD(header.size());
    ecb->dwHttpStatusCode = kHttpOk;
    // The callback's last parameter is typed LPDWORD but carries the header text here, hence the
    // cast.
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, nullptr, &size,
                               reinterpret_cast<LPDWORD>(header.data()));
}

void SendRedirect(EXTENSION_CONTROL_BLOCK* ecb, const std::string& url) {
    std::string copy = url;  // the callback takes a mutable buffer
    DWORD size = DWORD(copy.size());
    ecb->dwHttpStatusCode = kHttpOk;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, copy.data(), &size,
                               nullptr);
}

std::optional<std::string> GetServerValue(EXTENSION_CONTROL_BLOCK* ecb, const char* name) {
    std::vector<char> buffer(width::kServerVariable, '\0');
    DWORD size = DWORD(buffer.size());
    if (!ecb->GetServerVariable(ecb->ConnID, const_cast<char*>(name), buffer.data(), &size))
        return std::nullopt;
    buffer.back() = '\0';  // never trust the server to terminate within the buffer
    // Building from the pointer stops at the first NUL, which leaves the buffer's padding out of
    // the value.
    return std::string(buffer.data());
}

std::string GetServerValueOrMarker(EXTENSION_CONTROL_BLOCK* ecb, const char* name) {
    return GetServerValue(ecb, name).value_or(kUnavailable);
}

}  // namespace qxl
