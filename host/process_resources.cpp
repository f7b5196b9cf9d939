// SPDX-License-Identifier: Apache-2.0
#include "host/process_resources.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "host/host_limits.h"

namespace qxhost {

// Fits the process to the system's limits. The descriptor limit is raised first, since the value
// returned here is meant for sizing a connection cap, which FitConnections lowers to what the
// descriptors allow. When the limit cannot be read, 1024 is assumed; when it cannot be raised, the
// old soft limit stands; an unlimited one counts as 1048576 (1 << 20).
std::size_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::size_t(1) << 20 : std::size_t(limit.rlim_cur);
}

std::size_t FitConnections(std::size_t requested, std::size_t limit, std::size_t maxCalls) {
    const std::size_t wanted = requested == 0 ? kDefaultMaxConnections : requested;
    const std::size_t reserved = kReservedDescriptors + kDescriptorsPerCall * maxCalls;
    // The test keeps the unsigned subtraction from wrapping when the reserve alone reaches the
    // limit: with limit 100 and reserved 120, room is 1.
    const std::size_t room = limit > reserved ? limit - reserved : 1;
    return std::max<std::size_t>(1, std::min(wanted, room));
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
    // Every arena, and whole free pages inside the heap, not only its top.
    ::malloc_trim(0);
#endif
}

}  // namespace qxhost
