// SPDX-License-Identifier: Apache-2.0
// The operator's command line, parsed and checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/address_range.h"
#include "host/client_address.h"
#include "host/host_limits.h"

namespace qxhost {

// An extension library mounted at a URL path ("/upload", no trailing slash).
struct MountOption {
    std::string urlPath;
    std::string library;  // absolute path
};

// A URL path whose .html files are progress pages (served with no-store);
// directory empty: the path lies under the document root.
struct ProgressOption {
    std::string urlPath;
    std::string directory;
};

struct ListenAddress {
    std::string host;  // a numeric address (without brackets) or a host name
    std::uint16_t port = 0;
};

struct HostOptions {
    std::vector<ListenAddress> listen;  // at least one
    std::string root;        // absolute; empty: no static files
    std::vector<MountOption> extensions;
    std::string configDir;   // absolute, ends with '/'; empty: not set
    std::string stateDir;    // absolute, ends with '/'; empty: not set
    std::vector<ProgressOption> progress;
    std::size_t maxConnections = 0;  // 0: the default, fitted to the descriptor limit
    std::size_t maxConnectionsPerClient = 0;  // 0: DefaultConnectionsPerClient of the cap
    std::size_t maxCalls = kDefaultMaxCalls;
    std::size_t maxCallsPerClient = kDefaultMaxCallsPerClient;
    std::size_t maxPendingCalls = kDefaultMaxPendingCalls;
    std::size_t readAhead = kDefaultReadAhead;
    std::size_t maxHeaderBytes = kDefaultMaxHeaderBytes;
    Seconds headerTimeout = kDefaultHeaderTimeout;
    Seconds keepAliveTimeout = kDefaultKeepAliveTimeout;
    double minBodyRate = kDefaultMinBodyRate;  // bytes per second; 0: none
    Seconds bodyTimeout = kDefaultBodyTimeout;
    Seconds writeTimeout = kDefaultWriteTimeout;
    Seconds shutdownTimeout = kDefaultShutdownTimeout;
    ProxyTrust proxies;                       // --trust-proxy, --proxy-secret-file
    std::string metricsPath;                  // URL path of the metrics; empty: none
    std::vector<AddressRange> metricsFrom;    // who may read them (after --trust-proxy)
    std::string healthPath;                   // URL path answering 200 or, while draining, 503; empty: none
    std::string chunkedDir;                   // absolute; no longer used (chunked bodies stream)
    std::uint64_t maxChunkedBody = kDefaultMaxChunkedBody;
    std::string logFile;                      // access log; empty: standard error
    std::string errorLogFile;                 // faults and operations; empty: standard error
};

// "HOST:PORT": an IPv4 address, "[IPv6]" or a host name; nullopt otherwise.
std::optional<ListenAddress> ParseListen(const std::string& text);

// Parses the command line. Returns the options, or the exit code when the
// program must end now: 0 after --help or --version, 2 after an error (the
// message has then been printed).
std::variant<HostOptions, int> ParseOptions(int argc, char** argv);

}  // namespace qxhost
