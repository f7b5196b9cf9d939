// SPDX-License-Identifier: Apache-2.0
// Whether a file is a program the system can run.
#pragma once

#include <string>

namespace qxl::platform {

// True for a regular file that starts with the ELF magic number, or that has
// an execute permission bit and starts with "#!". False when the file is
// missing, unreadable or anything else.
bool IsExecutableProgram(const std::string& path);

}  // namespace qxl::platform
