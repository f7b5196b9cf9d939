// SPDX-License-Identifier: Apache-2.0
// What every connection shares. Connections use it on the event loop's
// thread only, except the logs (which lock) and the read-only parts.
#pragma once

#include <vector>

#include "host/access_log.h"
#include "host/body_budget.h"
#include "host/call_gate.h"
#include "host/call_pool.h"
#include "host/connection_shares.h"
#include "host/host_limits.h"
#include "host/host_log.h"
#include "host/metrics.h"
#include "host/mount_table.h"
#include "host/options.h"
#include "host/static_files.h"

namespace qxhost {

struct HostContext {
    const HostOptions& options;
    const MountTable& mounts;
    const StaticFiles& files;
    HostLog& log;      // faults and operations
    HostLog& access;   // one line per request
    CallGate& calls;
    CallPool& pool;
    BodyBudget& heldBodies;  // body bytes held on the loop beyond the read-ahead
    HostMetrics& metrics;
    RequestIds ids;
    // Where the loop reads from sockets: a connection's own memory grows by
    // the bytes that came, not by the size of a read.
    std::vector<char> readScratch = std::vector<char>(kIoBlock);
    bool stopping = false;
    bool unprovenProxyNoted = false;  // the first request of an unproven proxy was logged
    // Which connections wait for a request head (set by the server).
    ConnectionShares* shares = nullptr;
};

}  // namespace qxhost
