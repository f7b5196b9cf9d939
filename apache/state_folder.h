// SPDX-License-Identifier: Apache-2.0
// The folder where the extensions keep state that must outlive a child (the
// last upload identifier, when their configuration folder cannot hold it),
// and the start-up warning when no place can.
#pragma once

#include <httpd.h>

namespace qxapache {

// Runs in the parent once the configuration is complete, before any child
// starts: when anything is mounted, settles the main server's stateDir
// (QuaxelStateDir, else the runtime folder's quaxel/, made here for Apache's
// User), then writes one warning to the error log when that user can keep
// upload identifiers neither beside the configuration nor there.
void PrepareStateFolder(apr_pool_t* temp, server_rec* main);

}  // namespace qxapache
