// SPDX-License-Identifier: Apache-2.0
#include "pages/stale_progress.h"

#include <ctime>

#include "common/sweep_pace.h"
#include "kit/address_share.h"
#include "platform/directory.h"
#include "platform/file.h"

namespace qxl {

// Finds and deletes progress pages that have gone unchanged too long. SweepStaleProgressPages
// paces the work for each folder and hands it to a background sweep, which runs
// RemoveStaleProgressPages; that takes only names accepted here. "zunknown.html" has 13
// characters, so 13 - 1 - 5 leaves the 7 of "unknown", while "z.html" has no host and is refused.
bool IsProgressPageName(const std::string& name) {
    constexpr std::string_view kHtml = ".html";
    if (name.size() <= 1 + kHtml.size() || name.front() != 'z' || !name.ends_with(kHtml))
        return false;
    const std::string host = name.substr(1, name.size() - 1 - kHtml.size());
    return host == "unknown" || qxkit::IsAddressLiteral(host);
}

int RemoveStaleProgressPages(const std::string& dir, const SweepStop* stop) {
    const int64_t now = int64_t(std::time(nullptr));
    int removed = 0;
    for (const std::string& name : platform::ListDirectory(dir)) {
        if (stop != nullptr && *stop) break;
        if (!IsProgressPageName(name)) continue;
        const std::string path = dir + "/" + name;
        const std::optional<platform::FileStamp> stamp = platform::StampOf(path);
        // A file that vanished since the listing has no stamp and is skipped; one exactly 3600
        // seconds old still stays.
        if (!stamp || !stamp->RegularFile() ||
            now - stamp->modifiedSeconds <= kStaleProgressAge.count())
            continue;
        if (!platform::RemoveFile(path)) ++removed;
    }
    return removed;
}

void SweepStaleProgressPages(const std::string& dir) {
    // Static, so all calls in the process share one pace; the lambda copies dir because it may run
    // after this call returns.
    static SweepPace pace(kStaleProgressSweepInterval);
    if (pace.Due(dir))
        SweepInBackground("progress " + dir,
                          [dir](const SweepStop& stop) { RemoveStaleProgressPages(dir, &stop); });
}

}  // namespace qxl
