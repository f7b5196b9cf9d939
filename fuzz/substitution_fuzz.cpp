// SPDX-License-Identifier: Apache-2.0
// Fuzzes the redirect's query substitution and "javascript:" substitution
// with hostile query strings, URLs and upload values.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outcome/redirect.h"
#include "request/request.h"

namespace {

// Plays the server's variable lookup. The name "A" gives "value-of-A", 10 characters that need 11
// bytes with the NUL; "MISSING" or a buffer too small gives FALSE, so callers can meet both
// outcomes.
BOOL WINAPI GetVariable(HCONN, LPSTR name, LPVOID buffer, LPDWORD size) {
    const std::string value = std::string("value-of-") + name;
    if (std::strcmp(name, "MISSING") == 0 || value.size() + 1 > *size) return FALSE;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return TRUE;
}

// Splits the input at NUL bytes into the texts under test.
std::string Take(const uint8_t*& data, std::size_t& size) {
    const void* end = std::memchr(data, 0, size);
    std::size_t n = end ? std::size_t(static_cast<const uint8_t*>(end) - data) : size;
    std::string piece(reinterpret_cast<const char*>(data), n);
    // The NUL is consumed but not returned: "ab", NUL, "cd" gives "ab", takes 3 bytes and leaves
    // "cd". Without a NUL the piece is all that remains, and later calls return empty strings.
    std::size_t used = end ? n + 1 : n;
    data += used;
    size -= used;
    return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string query = Take(data, size);
    std::string url = Take(data, size);
    EXTENSION_CONTROL_BLOCK ecb{};
    ecb.GetServerVariable = &GetVariable;
    ecb.lpszQueryString = query.data();
    qxl::Request req(&ecb);
    req.settings.LogFile = Take(data, size);
    req.info.LocalFilename = Take(data, size);
    req.info.RemoteFilename = Take(data, size);
    req.info.FormFields = Take(data, size);
    req.info.UploadId = "1515098112";

    auto substituted = qxl::SubstituteQuery(req, "200");
    if (substituted && substituted->size() > 16383) std::abort();
    // Only an empty query may come back without a substitution.
    if (!query.empty() && query.find('\0') == std::string::npos && !substituted) std::abort();
    std::string inUrl = qxl::SubstituteInUrl(req, url, "200");
    if (inUrl.size() > 16383) std::abort();
    std::string composed = qxl::ComposeRedirectUrl(url, req.info.FormFields, substituted);
    // The composed address must begin with url unchanged; a result shorter than url also compares
    // unequal and aborts.
    if (composed.compare(0, url.size(), url) != 0) std::abort();
    return 0;
}
