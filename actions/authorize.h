// SPDX-License-Identifier: Apache-2.0
// The site's own decision on who may upload: before a byte of the body is
// stored, the extension asks [Authorize] Url (a signed POST of what the
// request is and its sign-in headers) and waits for {"allow":true}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "request/request.h"

namespace qxl {

enum class AuthorizeVerdict {
    Allowed,   // 2xx with {"allow":true}, or no answer with FailOpen=yes
    Refused,   // 2xx with {"allow":false}: the site said no
    NoAnswer,  // no answer in time, a non-2xx one, or one that is not such JSON
};

struct Authorization {
    AuthorizeVerdict verdict = AuthorizeVerdict::Allowed;
    std::string message;  // the site's "message" with a refusal
    std::string why;      // what went wrong without an answer (for the error log)
};

// [Authorize] Url is set.
bool AuthorizeOn(const Request& req);

// What the call says of this request: source "form" or "resumable", the
// body's announced length (nullopt when unknown), the client's file name for
// a resumable upload (nullptr for a form).
Authorization AuthorizeUpload(const Request& req, std::string_view source, std::optional<uint64_t> length,
                              const std::string* fileName);

// The JSON body of the call (for the site's documentation and the tests).
std::string AuthorizationRequestBody(const Request& req, std::string_view source,
                                     std::optional<uint64_t> length, const std::string* fileName);

}  // namespace qxl
