// SPDX-License-Identifier: Apache-2.0
#include "request/server_values.h"

#include <algorithm>
#include <vector>

#include "common/upload_info.h"
#include "common/widths.h"
#include "kit/body_limits.h"
#include "platform/system.h"

namespace qxl {

std::optional<std::string> GetServerValue(EXTENSION_CONTROL_BLOCK* ecb, const char* name) {
    // At the buffer's own width: a value that does not fit is not asked again.
    return GetServerValue(ecb, name, width::kServerVariable);
}

std::optional<std::string> GetServerValue(EXTENSION_CONTROL_BLOCK* ecb, const char* name,
                                          std::size_t maxBytes, bool* tooLong) {
    if (tooLong != nullptr) *tooLong = false;
    std::vector<char> buffer(std::min(width::kServerVariable, maxBytes), '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD size = DWORD(buffer.size());
        if (ecb->GetServerVariable(ecb->ConnID, const_cast<char*>(name), buffer.data(), &size)) {
            buffer.back() = '\0';  // never trust the server to terminate within the buffer
            return std::string(buffer.data());
        }
        // Only a value that did not fit is asked again, and only once.
        if (size > maxBytes && tooLong != nullptr) *tooLong = true;
        if (size <= buffer.size() || size > maxBytes) return std::nullopt;
        buffer.assign(size, '\0');
    }
    return std::nullopt;
}

std::string GetServerValueOrMarker(EXTENSION_CONTROL_BLOCK* ecb, const char* name) {
    return GetServerValue(ecb, name).value_or(kUnavailable);
}

std::string RequestMethod(EXTENSION_CONTROL_BLOCK* ecb) {
    if (ecb->lpszMethod != nullptr) return ecb->lpszMethod;
    return GetServerValue(ecb, "REQUEST_METHOD").value_or("");
}

std::string ContentTypeOf(EXTENSION_CONTROL_BLOCK* ecb) {
    if (std::optional<std::string> type = GetServerValue(ecb, "CONTENT_TYPE")) return *type;
    return ecb->lpszContentType != nullptr ? std::string(ecb->lpszContentType) : std::string();
}

std::optional<std::string> ScriptName(EXTENSION_CONTROL_BLOCK* ecb) {
    std::optional<std::string> script = GetServerValue(ecb, "SCRIPT_NAME");
    if (!script) script = platform::GetEnvironment("SCRIPT_NAME", width::kServerVariable);
    return script;
}

std::optional<uint64_t> AnnouncedBodyLength(EXTENSION_CONTROL_BLOCK* ecb) {
    if (ecb->cbTotalBytes != qxkit::kUnknownBodyLength) return ecb->cbTotalBytes;
    const std::optional<std::string> length = GetServerValue(ecb, "CONTENT_LENGTH");
    // Decimal digits only, and few enough to fit 64 bits; anything else
    // is no length the body can be held to.
    if (!length || length->empty() || length->size() > 19 ||
        !std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoull(*length);
}

}  // namespace qxl
