// SPDX-License-Identifier: Apache-2.0
// What a host tells the bridge about one request, in plain values: nothing
// here depends on how the host reads its sockets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/http_fields.h"

namespace qxbridge {

using qxkit::HeaderField;

struct RequestInfo {
    std::string method;          // "GET", "POST", ...
    std::string url;             // decoded, normalised path: the URL variable
    std::string query;           // raw, without '?'; "" when none
    std::string scriptName;      // the path the extension is mounted at
    std::string pathInfo;        // the rest of url below scriptName; "" when none
    std::string documentRoot;    // PATH_TRANSLATED is pathInfo under it; "" for none
    std::vector<HeaderField> headers;  // names as the client sent them, in the order received
    std::string clientAddress;   // numeric
    std::uint16_t clientPort = 0;
    std::string localAddress;    // numeric
    std::uint16_t localPort = 0;
    std::string serverName;      // "" : the Host field's name, else localAddress
    std::string protocol = "HTTP/1.1";
    std::uint64_t contentLength = 0;  // at most kMaxExtensionBody (the control block shows 0xFFFFFFFF from 4 GiB - 1 on)
    // A body without a length (chunked): contentLength is 0, the extension
    // reads until the body's end (HostIo::ReadBody gives 0 bytes).
    bool lengthUnknown = false;
    std::string contentType;     // "" when none
    bool secure = false;         // HTTPS, SERVER_PORT_SECURE
    std::string serverSoftware;  // SERVER_SOFTWARE
    std::string requestId;       // REQUEST_ID; "" leaves the variable out
    std::string remoteUser;      // REMOTE_USER, AUTH_USER: the signed-in user; "" for none
    std::string authType;        // AUTH_TYPE ("Basic", ...); "" when unknown or none
};

// The request as the extension sees a body whose length is known once it is
// whole (a chunked body that came whole): the length as CONTENT_LENGTH and
// in a Content-Length field, the Transfer-Encoding fields gone (the coding
// was the client's, not the body's).
void DescribeWholeBody(RequestInfo& request, std::uint64_t length);

}  // namespace qxbridge
