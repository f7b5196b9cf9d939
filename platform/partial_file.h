// SPDX-License-Identifier: Apache-2.0
// A file that grows across requests: each request opens it, cuts off what
// was never committed, and writes on from the committed end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "platform/file.h"

namespace qxl::platform {

// Opens an existing file for writing at offset 0 (the caller sets the
// position). Through the system-call seam, so tests can make it fail.
[[nodiscard]] OpenedFile OpenForWriting(const std::string& path);

// Cuts the file to size bytes (or extends it with zeros).
[[nodiscard]] std::error_code TruncateFile(int fd, uint64_t size);

// The size of the file at path; nullopt when it cannot be examined.
std::optional<uint64_t> FileSize(const std::string& path);

}  // namespace qxl::platform
