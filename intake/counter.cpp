// SPDX-License-Identifier: Apache-2.0
#include "intake/counter.h"

#include <cstdint>
#include <mutex>

#include "common/text.h"
#include "config/config_keys.h"
#include "platform/profile.h"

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
    // The request's own lock file is opened before it queues: the queue is
    // held only for the step itself.
    (void)settings.counterLock.Open(CounterLockPath(settings));
    std::lock_guard<std::mutex> inProcess(gCounterMutex);
    // When the lock file cannot be made (a read-only configuration directory)
    // the counter cannot be written either; the mutex still keeps this
    // process's requests apart.
    platform::FileLockHold acrossProcesses = settings.counterLock.Lock(CounterLockPath(settings));
    int32_t next = 0;
    // One reading of the file serves the read and the write.
    (void)platform::StepProfileString(
        settings.ConfigurationPath, key::Counter.section, key::Counter.name,
        key::Counter.defaultValue, key::Counter.width, [&](std::string_view last) {
            // Wraps at the 32-bit limit, without signed overflow.
            next = int32_t(uint32_t(LeadingInt(last)) + 1u);
            return Format("%d", next);
        },
        // The request looked at the file at its start: no second look.
        settings.profile.Size(settings.ConfigurationPath));
    return next;
}

}  // namespace qxl
