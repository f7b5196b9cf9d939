// SPDX-License-Identifier: Apache-2.0
// One request through its extension.
#pragma once

#include <httpd.h>

#include <cstddef>

#include "apache/server_config.h"
#include "bridge/extension_module.h"

namespace qxapache {

// Request note that carries the extension's lpszLogData, for LogFormat's
// %{quaxel-log}n.
inline constexpr const char* kLogDataNote = "quaxel-log";

// Serves r with extension (mounted at mount), reading readAhead body bytes
// before the call: the status for the handler hook to return.
int HandleRequest(request_rec* r, const ExtensionMount& mount, const qxbridge::ExtensionModule& extension,
                  std::size_t readAhead);

}  // namespace qxapache
