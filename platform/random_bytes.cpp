// SPDX-License-Identifier: Apache-2.0
#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

namespace qxl::platform {

// Fills the string through repeated getrandom calls, since one call may give fewer bytes than
// asked or be interrupted by a signal; count 0 makes no call.
std::optional<std::string> RandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        filled += std::size_t(n);
    }
    return bytes;
}

}  // namespace qxl::platform
