// SPDX-License-Identifier: Apache-2.0
// What the extension asks the web server about a request: its variables,
// always with the request's ConnID. request/ alone calls these: the stages
// read the copies and Variable() of request/request.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "abi/isapi_abi.h"

namespace qxl {

// The server variable when the server supplies it and it fits 1024 bytes
// with its NUL; nullopt otherwise.
std::optional<std::string> GetServerValue(EXTENSION_CONTROL_BLOCK* ecb, const char* name);

// The same for a value of up to maxBytes with its NUL (a header that may be
// long): asked again with the size the server says it needs. tooLong, when
// given, tells a value the server has that is longer than that from one it
// does not have.
std::optional<std::string> GetServerValue(EXTENSION_CONTROL_BLOCK* ecb, const char* name,
                                          std::size_t maxBytes, bool* tooLong = nullptr);

// GetServerValue with "[Unavailable]" in place of a missing variable.
std::string GetServerValueOrMarker(EXTENSION_CONTROL_BLOCK* ecb, const char* name);

// The request's method: the control block's, else REQUEST_METHOD; empty
// when neither has one.
std::string RequestMethod(EXTENSION_CONTROL_BLOCK* ecb);

// The request's Content-Type: CONTENT_TYPE from the server, else the
// control block's own; empty when neither has one.
std::string ContentTypeOf(EXTENSION_CONTROL_BLOCK* ecb);

// The body's length: cbTotalBytes, or for qxkit::kUnknownBodyLength the
// CONTENT_LENGTH the server supplies (a body of 4 GiB or more); nullopt
// when the server knows no length either (chunked): the body then ends
// where ReadClient returns TRUE with 0 bytes.
std::optional<uint64_t> AnnouncedBodyLength(EXTENSION_CONTROL_BLOCK* ecb);

// SCRIPT_NAME from the server, else from the process environment.
std::optional<std::string> ScriptName(EXTENSION_CONTROL_BLOCK* ecb);

}  // namespace qxl
