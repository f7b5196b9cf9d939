// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "pages/page.h"
#include "request/request.h"

namespace qxl {

// The /dump page: where the configuration is, the values that steer uploads,
// and facts about client, server and OS. Values the client controls are
// HTML-escaped; configuration values are shown as they stand.
Page DumpPage(const Request& req);

}  // namespace qxl
