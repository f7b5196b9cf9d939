// SPDX-License-Identifier: Apache-2.0
// One HTTP POST of a JSON body, on libcurl: http and https only (https with
// the system's certificates, names and chains verified), no redirects
// followed, a deadline for the whole exchange. For the webhook deliverer and
// the extension's authorization call alike.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kit/http_fields.h"

namespace qxkit {

// An answer's body beyond this is cut: a small JSON object is all a peer sends.
inline constexpr std::size_t kKeptAnswerBytes = 64 * 1024;

struct PostResult {
    long status = 0;    // the HTTP status, 0 when no answer came
    std::string error;  // why no answer came, or "HTTP <status>" for a non-2xx one
    std::string body;   // the answer's body, when kept (at most kKeptAnswerBytes)
    bool Delivered() const { return status >= 200 && status < 300; }
};

// A client that keeps its connection between posts (one per thread).
class HttpPoster {
public:
    HttpPoster();
    ~HttpPoster();
    HttpPoster(const HttpPoster&) = delete;
    HttpPoster& operator=(const HttpPoster&) = delete;

    // keepAnswer: the answer's body is kept in the result (else dropped).
    PostResult Post(const std::string& url, const std::vector<HeaderField>& headers,
                    const std::string& body, std::chrono::milliseconds timeout,
                    bool keepAnswer = false);

private:
    void* curl_;
};

}  // namespace qxkit
