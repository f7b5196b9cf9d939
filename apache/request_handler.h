// One request through its extension.
#pragma once

#include <httpd.h>

#include <cstddef>

#include "apache/server_config.h"
#include "host/extension_module.h"

namespace qxapache {

// Serves r with extension (mounted at mount): an Apache status for the
// handler hook to return.
int HandleRequest(request_rec* r, const ExtensionMount& mount, const qxhost::ExtensionModule& extension,
                  std::size_t readAhead);

}  // namespace qxapache
