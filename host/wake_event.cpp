// SPDX-License-Identifier: Apache-2.0
#include "host/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace qxhost {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::Signal() {
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and then it is signalled already.
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
}

}  // namespace qxhost
