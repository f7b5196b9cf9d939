// SPDX-License-Identifier: Apache-2.0
// The Content-Type of a static file, by its name's extension.
#pragma once

#include <string_view>

namespace qxhost {

// A type for the common web file kinds (text kinds with charset=utf-8);
// application/octet-stream for anything else.
std::string_view ContentTypeOf(std::string_view fileName);

}  // namespace qxhost
