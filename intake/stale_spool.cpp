#include "intake/stale_spool.h"

#include <map>
#include <mutex>

#include "platform/directory.h"
#include "platform/file_lock.h"
#include "platform/spool_mark.h"

namespace qxl {

int RemoveStaleSpoolFiles(const std::string& dir) {
    int removed = 0;
    for (const std::string& name : platform::ListDirectory(dir)) {
        const std::string path = dir + "/" + name;
        // The mark by name first: one call for each of the many files that
        // are not spool files; the candidates are opened and asked again.
        if (platform::HasSpoolMark(path) && platform::RemoveIfStaleSpool(path, kStaleSpoolAge))
            ++removed;
    }
    return removed;
}

void SweepStaleSpoolFiles(const std::string& dir) {
    using Clock = std::chrono::steady_clock;
    static std::mutex mutex;
    static std::map<std::string, Clock::time_point> lastSweep;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto now = Clock::now();
        // Sub-directory directives can name many directories; the record of
        // sweeps must not grow without bound.
        if (lastSweep.size() >= 1024) lastSweep.clear();
        auto [it, first] = lastSweep.try_emplace(dir, now);
        if (!first && now - it->second < kStaleSpoolSweepInterval) return;
        it->second = now;
    }
    RemoveStaleSpoolFiles(dir);
}

}  // namespace qxl
