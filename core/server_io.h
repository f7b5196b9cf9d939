// What the extension says to the web server about a request: thin layers
// over the control block's callbacks, always with the request's ConnID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "abi/isapi_abi.h"

namespace qxl {

// Sends the text; returns the byte count the server reports as sent. A null
// text sends nothing and returns 0; an empty one makes one write of 0 bytes.
uint32_t WriteText(EXTENSION_CONTROL_BLOCK* ecb, const char* text);
uint32_t WriteText(EXTENSION_CONTROL_BLOCK* ecb, const std::string& text);

// "Content-type: text/html" and the empty line; stores status 200.
void SendHtmlHeader(EXTENSION_CONTROL_BLOCK* ecb);

// Asks the server to redirect the browser to url; stores status 200.
void SendRedirect(EXTENSION_CONTROL_BLOCK* ecb, const std::string& url);

// The server variable when the server supplies it and it fits 1024 bytes
// with its NUL; nullopt otherwise.
std::optional<std::string> GetServerValue(EXTENSION_CONTROL_BLOCK* ecb, const char* name);

// GetServerValue with "[Unavailable]" in place of a missing variable.
std::string GetServerValueOrMarker(EXTENSION_CONTROL_BLOCK* ecb, const char* name);

}  // namespace qxl
