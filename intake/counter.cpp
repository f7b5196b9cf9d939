#include "intake/counter.h"

#include <cstdint>
#include <mutex>

#include "common/text.h"
#include "core/config_keys.h"
#include "platform/file_lock.h"

namespace qxl {
namespace {

// Threads of one process queue here first, so that the file lock is only
// ever contended between processes.
std::mutex gCounterMutex;

}  // namespace

std::string CounterLockPath(const Settings& settings) {
    return settings.ConfigurationPath + ".lock";
}

int NextCounterValue(const Settings& settings) {
    std::lock_guard<std::mutex> inProcess(gCounterMutex);
    // When the lock file cannot be made (a read-only configuration directory)
    // the counter cannot be written either; the mutex still keeps this
    // process's requests apart.
    platform::FileLock acrossProcesses(CounterLockPath(settings));
    int32_t last = LeadingInt(ReadProfileStringFromFile(settings, key::Counter));
    // Wraps at the 32-bit limit like the stored text always has, without
    // signed overflow.
    int32_t next = int32_t(uint32_t(last) + 1u);
    WriteProfileString(settings, key::Counter, Format("%d", next));
    return next;
}

}  // namespace qxl
