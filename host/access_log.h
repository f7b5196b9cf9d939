// SPDX-License-Identifier: Apache-2.0
// The access log: one line per request in the combined log format, then the
// duration, the request id and the extension's lpszLogData:
//   client - user [16/Dec/2026:08:34:17 +0000] "GET / HTTP/1.1" 200 512 "referer" "agent" 3ms 5f0c9a1e-17 "ext text"
// "-" stands for an empty field. Client-controlled text is escaped so that
// no line can be forged.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "host/host_log.h"

namespace qxhost {

struct AccessEntry {
    std::string_view client;
    std::string_view user;  // signed in by a trusted proxy
    std::string_view method;
    std::string_view target;
    unsigned version = 11;  // 10 or 11
    unsigned status = 0;
    std::uint64_t bodyBytes = 0;
    std::string_view referer;
    std::string_view userAgent;
    std::chrono::milliseconds duration{0};
    std::string_view id;
    std::string_view extensionData;
};

// One line without its newline; when is the request's arrival.
std::string FormatAccessLine(const AccessEntry& entry, std::time_t when);

// Request ids: a random prefix per process run and a counter, so ids from
// different runs of the host do not collide in a joined log.
class RequestIds {
public:
    RequestIds();
    std::string Next();  // the event loop's thread only

private:
    std::string prefix_;
    std::uint64_t next_ = 1;
};

}  // namespace qxhost
