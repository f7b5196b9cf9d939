// SPDX-License-Identifier: Apache-2.0
#include "platform/fallback_note.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>

namespace qxl::platform {
namespace {

// Prints one line to standard error the first time each kind of fallback is taken. The flags start
// false and are never cleared, so a later call for the same kind stays silent even when it names
// another directory.
std::array<std::atomic<bool>, std::size_t(Fallback::Count)> gNoted{};

std::string_view What(Fallback fallback) {
    switch (fallback) {
        case Fallback::UnnamedFile: return "no O_TMPFILE: files being written get a spool name";
        case Fallback::RenameNoReplace: return "no renameat2(RENAME_NOREPLACE): names are given by a hard link";
        case Fallback::DirectRead: return "no O_DIRECT: shared state is read through the page cache";
        case Fallback::SpoolMark: return "no user extended attributes: spool files of a crash are not swept";
        case Fallback::StateDigest: return "no user extended attributes: shared state is read directly each time";
        case Fallback::Count: break;
    }
    return "";
}

}  // namespace

// fallback indexes the flags directly, so it must be a real kind, not Count, which is one past the
// end.
void NoteFallback(Fallback fallback, std::error_code error, std::string_view where) {
    // exchange sets the flag and returns its old value in one step, so of several racing threads
    // only one goes on to write.
    if (gNoted[std::size_t(fallback)].exchange(true)) return;
    std::string line = "quaxel: ";
    line += where;
    line += ": ";
    line += What(fallback);
    line += " (the file system answered ";
    line += error.message();
    line += ")\n";
    // One write: lines of several threads do not interleave.
    (void)::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace qxl::platform
