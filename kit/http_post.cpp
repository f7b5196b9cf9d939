// SPDX-License-Identifier: Apache-2.0
#include "kit/http_post.h"

#include <curl/curl.h>

#include <algorithm>
#include <stdexcept>

#include "kit/curl_support.h"

namespace qxkit {
namespace {

// The answer's body: kept up to kKeptAnswerBytes when asked, else dropped.
size_t Keep(char* data, size_t size, size_t count, void* into) {
    if (into != nullptr) {
        std::string& body = *static_cast<std::string*>(into);
        // The inner min keeps the unsigned subtraction from wrapping. With 65,000 bytes kept and
        // 1,000 arriving, 536 are added.
        body.append(data, std::min(size * count, kKeptAnswerBytes - std::min(kKeptAnswerBytes, body.size())));
    }
    // Dropped bytes are reported as taken too: libcurl treats a smaller count as a write error and
    // aborts the transfer.
    return size * count;
}

}  // namespace

HttpPoster::HttpPoster() {
    InitCurl();
    curl_ = curl_easy_init();
    if (curl_ == nullptr) throw std::runtime_error("libcurl could not make a handle");
}

HttpPoster::~HttpPoster() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

PostResult HttpPoster::Post(const std::string& url, const std::vector<HeaderField>& headers,
                            const std::string& body, std::chrono::milliseconds timeout,
                            bool keepAnswer) {
    CURL* curl = static_cast<CURL*>(curl_);
    CurlHeaderList lines;
    lines.Add("Content-Type: application/json");
    // No "Expect: 100-continue" wait for a body the receiver takes anyway.
    lines.Add("Expect:");
    for (const auto& [name, value] : headers) lines.Add(name + ": " + value);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines.list);
    // libcurl does not copy the body, so it must stay unchanged until PerformCurl returns. The
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    PostResult result;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
    // The null pointer is what tells Keep to drop the answer.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, keepAnswer ? &result.body : nullptr);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quaxel-Webhook");
    result.error = PerformCurl(curl);
    // Without an answer the status stays 0, so Delivered is false.
    if (!result.error.empty()) return result;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    // A refused post carries both parts: a 503 gives status 503 and error "HTTP 503", with the
    // body if it was kept.
    if (!result.Delivered()) result.error = "HTTP " + std::to_string(result.status);
    return result;
}

}  // namespace qxkit
