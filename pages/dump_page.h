#pragma once

#include "core/request.h"

namespace qxl {

// The /dump page: where the configuration is, the values that steer uploads,
// and facts about client, server and OS. Values the client controls are
// HTML-escaped; configuration values are shown as they stand.
void ShowDumpPage(const Request& req);

}  // namespace qxl
