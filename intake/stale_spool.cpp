#include "intake/stale_spool.h"

#include <map>
#include <mutex>

#include "platform/directory.h"
#include "platform/file_lock.h"

namespace qxl {

bool IsGeneratedDumpName(const std::string& name) {
    return name.size() > 8 && name.starts_with("~qxl") && name.ends_with(".tmp");
}

int RemoveStaleSpoolFiles(const std::string& dir) {
    int removed = 0;
    for (const std::string& name : platform::ListDirectory(dir))
        if (IsGeneratedDumpName(name) && platform::RemoveIfUnlockedAndOlder(dir + "/" + name, kStaleSpoolAge))
            ++removed;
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
