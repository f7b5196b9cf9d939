// SPDX-License-Identifier: Apache-2.0
// Text that goes into a log line of the host, the bridge or the Apache module.
#pragma once

#include <string>
#include <string_view>

namespace qxkit {

// The text with bytes below 0x20 and 0x7F written as \xHH, and with quotes
// also '"' and '\', so that a logged request target or extension text
// cannot forge a log line or end a quoted field.
std::string EscapeControls(std::string_view text, bool quotes);

// EscapeControls with quotes: for fields a client or an extension controls.
inline std::string EscapeForLog(std::string_view text) { return EscapeControls(text, true); }

}  // namespace qxkit
