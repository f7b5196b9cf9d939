// What every connection shares: read-only after start-up, except the log
// (which locks) and the stop flag (atomic).
#pragma once

#include <atomic>

#include "host/host_log.h"
#include "host/mount_table.h"
#include "host/options.h"
#include "host/static_files.h"

namespace qxhost {

struct HostContext {
    const HostOptions& options;
    const MountTable& mounts;
    const StaticFiles& files;
    HostLog& log;
    const std::atomic<bool>& stopping;
};

}  // namespace qxhost
