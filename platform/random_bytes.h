// SPDX-License-Identifier: Apache-2.0
// Random bytes from the kernel, for names nobody can guess.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qxl::platform {

// count bytes from getrandom(2); nullopt when the kernel cannot give them.
std::optional<std::string> RandomBytes(std::size_t count);

}  // namespace qxl::platform
