// SPDX-License-Identifier: Apache-2.0
#include "intake/stale_spool.h"

#include "common/sweep_pace.h"
#include "platform/directory.h"
#include "platform/file_lock.h"
#include "platform/spool_mark.h"

namespace qxl {

int RemoveStaleSpoolFiles(const std::string& dir, const SweepStop* stop) {
    int removed = 0;
    for (const std::string& name : platform::ListDirectory(dir)) {
        if (stop != nullptr && *stop) break;
        const std::string path = dir + "/" + name;
        // The mark by name first: one call for each of the many files that
        // are not spool files; the candidates are opened and asked again.
        if (platform::HasSpoolMark(path) && platform::RemoveIfStaleSpool(path, kStaleSpoolAge))
            ++removed;
    }
    return removed;
}

void SweepStaleSpoolFiles(const std::string& dir) {
    static SweepPace pace(kStaleSpoolSweepInterval);
    if (pace.Due(dir))
        SweepInBackground("spool " + dir, [dir](const SweepStop& stop) { RemoveStaleSpoolFiles(dir, &stop); });
}

}  // namespace qxl
