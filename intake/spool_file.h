// SPDX-License-Identifier: Apache-2.0
// Spool files: what the extension writes into a target directory for its own
// use, an upload's dump file and each stored file while it is written. Each is
// created exclusively and marked at once (platform/spool_mark.h), and the
// sweep of leftovers (intake/stale_spool.h) goes by that mark alone: a file
// the extension did not make as a spool file is never removed, whatever its
// name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/directory.h"
#include "platform/file.h"

namespace qxl {

// A generated spool file's name: "~qxl", eight hex digits, ".tmp".
std::string GeneratedSpoolName(uint32_t unique);

// Creates path exclusively, open for reading and writing, and marks it. A
// file system that will not hold the mark still gets the file (unmarked, it
// is never swept). Made through the held directory when path is in it, by
// the path itself otherwise (and always when `within` holds nothing).
[[nodiscard]] platform::OpenedFile CreateSpoolFileIn(const platform::HeldDirectory& within,
                                                   const std::string& path, unsigned mode);

// The same at pathFor(n) for random n, as platform::CreateTempFile.
[[nodiscard]] platform::TempFile CreateGeneratedSpoolFileIn(
    const platform::HeldDirectory& within, const std::function<std::string(uint32_t unique)>& pathFor,
    unsigned mode);

}  // namespace qxl
