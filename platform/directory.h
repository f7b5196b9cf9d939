// Directories the extension creates (the sub-directory query directive) and
// reads (its own leftovers).
#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace qxl::platform {

// Creates one directory level; its parent must exist. Mode 0777 less the
// process umask. Returns no error when created, otherwise the errno of mkdir
// (EEXIST when something of that name exists, ENOENT when the parent is
// missing, EACCES when the parent may not be written).
[[nodiscard]] std::error_code MakeDirectory(const std::string& path);

// The names in a directory (no "." or ".."); empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);

}  // namespace qxl::platform
