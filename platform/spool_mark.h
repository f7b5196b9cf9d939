// SPDX-License-Identifier: Apache-2.0
// The mark that tells a spool file the extension made (an upload's dump
// file, a stored file while it is written) from every other file in a target
// directory, whatever their names: an extended attribute on the file itself,
// which a client's upload can never set. Only marked files are ever swept as
// leftovers. A file system that refuses user attributes (some network and
// FUSE file systems, or a mount without them) leaves spool files unmarked:
// such a file is then simply never swept, which is no loss, since nothing
// else would remove it either.
#pragma once

#include <string>
#include <system_error>

namespace qxl::platform {

inline constexpr const char* kSpoolMarkAttribute = "user.quaxel.spool";

// Marks an open file; the error when the file system will not hold the mark.
[[nodiscard]] std::error_code SetSpoolMark(int fd);

// Takes the mark off an open file; no error when it carried none (or its file
// system holds no marks at all).
[[nodiscard]] std::error_code ClearSpoolMark(int fd);

// Whether the file carries the mark: of path itself, never a link's target.
bool HasSpoolMark(const std::string& path);
bool HasSpoolMark(int fd);

}  // namespace qxl::platform
