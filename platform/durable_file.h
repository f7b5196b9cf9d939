// SPDX-License-Identifier: Apache-2.0
// Records that must survive a crash the moment a call returns: appended,
// synced, and the file's name synced, as a mail server queues a message
// before it answers 250.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace qxl::platform {

// Appends record to this process's segment file in dir, durably: on the disk
// when the call returns. The records that threads append to one folder at
// the same moment go out in one write and one sync (group commit). A segment
// is named <random hex><suffix>, made under a temporary name and named only
// once this process holds a shared lock on it (held while it may still
// append, so a reader that gets an exclusive lock knows it is finished), its
// name synced before any record counts as written; past rotateBytes the
// next record starts a new one. dir is made when missing (one level).
[[nodiscard]] std::error_code AppendDurably(const std::string& dir, std::string_view suffix,
                                            std::string_view record, std::size_t rotateBytes);

// How many names in dir end with suffix; 0 when it cannot be read.
std::size_t CountFilesEndingWith(const std::string& dir, std::string_view suffix);

}  // namespace qxl::platform
