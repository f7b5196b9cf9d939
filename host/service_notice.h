// SPDX-License-Identifier: Apache-2.0
// The service manager's readiness protocol (systemd's Type=notify): state
// lines sent to the socket NOTIFY_SOCKET names; nothing without one.
#pragma once

#include <string>

namespace qxhost {

// Sends state ("READY=1", "STOPPING=1", with "STATUS=..." lines). A
// manager that is not there, or not listening, is not the host's fault:
// failures are ignored.
void NotifyService(const std::string& state);

}  // namespace qxhost
