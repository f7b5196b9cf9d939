// SPDX-License-Identifier: Apache-2.0
#include "kit/curl_support.h"

#include <mutex>

namespace qxkit {

void InitCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace qxkit
