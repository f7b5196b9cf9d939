// SPDX-License-Identifier: Apache-2.0
#include "request/request.h"

#include "common/upload_info.h"

namespace qxl {

// Copies the control block's values into the request at construction and answers later variable
// lookups through that block; with a null block the fields keep their defaults and lookups give
// nullopt or the marker.
Request::Request(EXTENSION_CONTROL_BLOCK* block) : ecb(block) {
    if (ecb == nullptr) return;
    method = RequestMethod(ecb);
    if (ecb->lpszPathInfo != nullptr) pathInfo = ecb->lpszPathInfo;
    if (ecb->lpszQueryString != nullptr) query = ecb->lpszQueryString;
    contentType = ContentTypeOf(ecb);
    totalBytes = ecb->cbTotalBytes;
    bodyLength = AnnouncedBodyLength(ecb);
    // A view, not a copy; without a buffer it stays empty, whatever cbAvailable says.
    if (ecb->lpbData != nullptr)
        readAhead = {reinterpret_cast<const char*>(ecb->lpbData), ecb->cbAvailable};
}

std::optional<std::string> Request::Variable(const char* name) const {
    if (ecb == nullptr) return std::nullopt;
    return GetServerValue(ecb, name);
}

std::optional<std::string> Request::Variable(const char* name, std::size_t maxBytes,
                                             bool* tooLong) const {
    if (ecb == nullptr) {
        // Cleared here as GetServerValue would, so the flag is set on either path.
        if (tooLong != nullptr) *tooLong = false;
        return std::nullopt;
    }
    return GetServerValue(ecb, name, maxBytes, tooLong);
}

std::string Request::VariableOrMarker(const char* name) const {
    return Variable(name).value_or(kUnavailable);
}

std::optional<std::string> Request::ScriptName() const {
    if (ecb == nullptr) return std::nullopt;
    // Qualified, since the bare name would find this member, which takes no argument.
    return qxl::ScriptName(ecb);
}

}  // namespace qxl
