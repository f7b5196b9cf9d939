// SPDX-License-Identifier: Apache-2.0
// The module record and what its parts share.
#pragma once

#include <httpd.h>
#include <http_config.h>

#include "apache/server_config.h"

extern "C" {
extern module AP_MODULE_DECLARE_DATA quaxel_module;
}

namespace qxapache {

// r->handler of the requests that go to an extension.
inline constexpr const char* kHandlerName = "quaxel-extension";

inline ServerConfig& ConfigOf(const server_rec* server) {
    return *static_cast<ServerConfig*>(ap_get_module_config(server->module_config, &quaxel_module));
}

// The directive table and the per-server configuration's life cycle.
extern const command_rec kDirectives[];
void* CreateServerConfig(apr_pool_t* pool, server_rec* server);
void* MergeServerConfig(apr_pool_t* pool, void* base, void* own);

}  // namespace qxapache
