// SPDX-License-Identifier: Apache-2.0
#include "intake/spool_file.h"

#include "common/text.h"
#include "platform/spool_mark.h"

namespace qxl {

// Creates spool files exclusively, at a given path or a generated one, then marks them through the
// open descriptor; number 42 gives "~qxl0000002a.tmp".
std::string GeneratedSpoolName(uint32_t unique) { return Format("~qxl%08x.tmp", unique); }

platform::OpenedFile CreateSpoolFileIn(const platform::HeldDirectory& within,
                                       const std::string& path, unsigned mode) {
    platform::OpenedFile created = platform::CreateExclusiveIn(within, path, mode);
    // Marking by descriptor reaches the file just created, whatever its path names by now; a
    // failed creation skips this and returns its error.
    if (created.fd) (void)platform::SetSpoolMark(created.fd.Get());
    return created;
}

platform::TempFile CreateGeneratedSpoolFileIn(
    const platform::HeldDirectory& within, const std::function<std::string(uint32_t unique)>& pathFor,
    unsigned mode) {
    platform::TempFile created = platform::CreateTempFileIn(within, pathFor, mode);
    // Until this call the new file is unmarked, so a concurrent sweep passes over it.
    if (created.fd) (void)platform::SetSpoolMark(created.fd.Get());
    return created;
}

}  // namespace qxl
