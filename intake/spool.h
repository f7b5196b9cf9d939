// Receives the whole request body into the dump file before any of it is
// parsed, keeping the progress file up to date while it arrives.
#pragma once

#include <cstddef>

#include "core/request.h"
#include "platform/file.h"

namespace qxl {

// Bytes asked of the server per read.
inline constexpr std::size_t kSpoolReadSize = 64 * 1024;

// Names, creates and fills the dump file (setting req.dumpPath), then leaves
// it in `dump` open for reading at its first byte and returns true. Returns
// false when a failure path has already answered the request.
bool SpoolBody(Request& req, platform::Fd& dump);

// Creates a new empty file named "~qxl" plus a unique part in dir; its path,
// or empty (errno set) when none could be made.
std::string CreateGeneratedDumpFile(const std::string& dir, platform::Fd& file);

}  // namespace qxl
