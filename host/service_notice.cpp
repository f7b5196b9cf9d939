// SPDX-License-Identifier: Apache-2.0
#include "host/service_notice.h"

#include <systemd/sd-daemon.h>

namespace qxhost {

void NotifyService(const std::string& state) {
    // The variable stays set: the host notifies more than once.
    (void)sd_notify(0, state.c_str());
}

}  // namespace qxhost
