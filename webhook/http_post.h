// SPDX-License-Identifier: Apache-2.0
// One HTTP POST of a JSON body, on libcurl: http and https only (https with
// the system's certificates, names and chains verified), no redirects
// followed, a deadline for the whole exchange.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qxl::webhook {

struct PostResult {
    long status = 0;    // the HTTP status, 0 when no answer came
    std::string error;  // why no answer came, or "HTTP <status>" for a non-2xx one
    bool Delivered() const { return status >= 200 && status < 300; }
};

// A client that keeps its connection between posts (one per thread).
class HttpPoster {
public:
    HttpPoster();
    ~HttpPoster();
    HttpPoster(const HttpPoster&) = delete;
    HttpPoster& operator=(const HttpPoster&) = delete;

    PostResult Post(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                    const std::string& body, std::chrono::milliseconds timeout);

private:
    void* curl_;
};

}  // namespace qxl::webhook
