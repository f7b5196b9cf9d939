// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>
#include <system_error>

namespace qxl::platform {

// A call a file system answered with "not here" that a stand-in replaced.
enum class Fallback {
    UnnamedFile,    // O_TMPFILE: a named spool file, removed if anything fails
    RenameNoReplace,  // renameat2(RENAME_NOREPLACE): a hard link, then the old name goes
    DirectRead,     // O_DIRECT: the ordinary read through the page cache
    SpoolMark,      // a user extended attribute: leftovers of a crash are not swept
    StateDigest,    // a user extended attribute: shared state is read directly every time
    Count
};

// One line on the process's standard error (the web server's error log)
// the first time each stand-in is taken: which call, the file system's
// answer and where.
void NoteFallback(Fallback fallback, std::error_code error, std::string_view where);

}  // namespace qxl::platform
