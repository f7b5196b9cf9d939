// SPDX-License-Identifier: Apache-2.0
// Files that must survive a crash the moment a call returns: written,
// synced, named and the name synced, as a mail server queues a message
// before it answers 250.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace qxl::platform {

// Writes content to dir/name, a name that must be new (EEXIST otherwise),
// durably: data and name are on the disk before the call returns. Made under
// a temporary name first, so that no reader ever sees part of it; the files
// that threads of this process write into one folder at the same moment are
// synced together (group commit). A file whose sync fails is removed again.
// dir is made when missing (one level).
[[nodiscard]] std::error_code WriteNewFileDurably(const std::string& dir, const std::string& name,
                                                  std::string_view content);

// How many names in dir end with suffix; 0 when it cannot be read.
std::size_t CountFilesEndingWith(const std::string& dir, std::string_view suffix);

}  // namespace qxl::platform
