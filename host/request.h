// SPDX-License-Identifier: Apache-2.0
// What the host knows about one request once its header block is read.
#pragma once

#include <cstdint>
#include <string>

#include "host/request_target.h"
#include "host/net.h"

namespace qxhost {

struct Request {
    Request(const http::request<http::empty_body>& m, RequestTarget t)
        : message(m), target(std::move(t)) {}

    const http::request<http::empty_body>& message;  // method, version, fields
    RequestTarget target;
    std::string clientAddress;  // numeric; the forwarded one behind a trusted proxy
    std::uint16_t clientPort = 0;
    std::string localAddress;   // numeric
    std::uint16_t localPort = 0;
    std::uint64_t contentLength = 0;  // 0 when the request announces none
    bool chunked = false;
    std::string id;  // REQUEST_ID and the access log's request id
    std::string user;  // signed in by a trusted proxy (REMOTE_USER); empty: nobody

    bool IsHead() const { return message.method() == http::verb::head; }
    bool HasBody() const { return chunked || contentLength > 0; }
};

}  // namespace qxhost
