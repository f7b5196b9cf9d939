// SPDX-License-Identifier: Apache-2.0
#include "kit/curl_support.h"

#include <array>
#include <mutex>

namespace qxkit {

// Sets libcurl up once per process, even with several threads calling, and runs prepared transfers
// whose outcome is returned as text, empty on success.
void InitCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string PerformCurl(CURL* curl) {
    std::array<char, CURL_ERROR_SIZE> message{};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message.data());
    const CURLcode code = curl_easy_perform(curl);
    // The handle outlives this call, so it must not keep pointing at the local message buffer.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code == CURLE_OK) return {};
    return message[0] != '\0' ? std::string(message.data()) : std::string(curl_easy_strerror(code));
}

}  // namespace qxkit
