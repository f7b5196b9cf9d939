// SPDX-License-Identifier: Apache-2.0
#include "host/options.h"

#include <CLI/CLI.hpp>
#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <optional>

#include "bridge/extension_call.h"
#include "host/client_address.h"
#include "kit/mount_path.h"

namespace qxhost {
using qxkit::NormalizeMountPath;
using qxkit::PathIsUnder;

namespace {

namespace fs = std::filesystem;

// Turns the command line into HostOptions, or into an exit code when the program should end. CLI11
// first runs the validators defined here on the given values and stores them, partly in the
// options and partly in local texts. ParseOptions then converts those texts, makes paths absolute
// and checks options against each other. The second step dereferences results without testing
// them, because the validators have already accepted the same text with the same functions; a
// check and its conversion must therefore stay in step.
bool IsHostName(std::string_view host) {
    // Emptiness is tested before front() is called.
    if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
    for (char c : host) {
        // Setting bit 0x20 folds capitals onto small letters, 'A' (0x41) to 'a' (0x61), so one
        // range covers both. An underscore becomes 0x7f and is refused.
        const bool ok = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// Splits at the last colon, since an IPv6 address holds colons itself: "[::1]:8080" gives "[::1]"
// and "8080". The host is returned without its brackets.
std::optional<ListenAddress> ParseListen(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    // The size test keeps a lone "[" from being taken as both brackets.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    // Only ec matters here: it tells a numeric address from a name. The parsed address is dropped,
    // and the host stays text.
    boost::asio::ip::make_address(host, ec);
    // A name resolves when the host starts; an IPv6 address needs brackets.
    if (ec && (bracketed || !IsHostName(host))) return std::nullopt;
    // Without this, "::1:8080" would pass as host "::1" and port 8080, although the whole text can
    // also be read as one address.
    if (!ec && !bracketed && host.find(':') != std::string::npos) return std::nullopt;
    unsigned value = 0;
    const auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is no digit, so "80x" is caught by end, and a
    // number too large for unsigned by err. 65536 fits unsigned but is no port; 0 passes.
    if (err != std::errc() || end != port.data() + port.size() || port.empty() || value > 65535)
        return std::nullopt;
    // The cast loses nothing, as the value is at most 65535 here.
    return ListenAddress{host, std::uint16_t(value)};
}

namespace {

// Splits "KEY=VALUE" at the first '='; nullopt when there is none.
std::optional<std::pair<std::string, std::string>> SplitAssignment(const std::string& text) {
    // Later equals signs stay in the value: "/upload=./a=b.so" gives "/upload" and "./a=b.so".
    const auto eq = text.find('=');
    if (eq == std::string::npos) return std::nullopt;
    return std::pair{text.substr(0, eq), text.substr(eq + 1)};
}

// Resolves against the current directory at the time of the call: "./libquaxel.so" in /srv becomes
// "/srv/libquaxel.so". The dots are removed in the text alone, without following links, so
// "/a/link/../b" becomes "/a/b" and the file need not exist.
std::string Absolute(const std::string& path) {
    return fs::absolute(fs::path(path)).lexically_normal().string();
}

// Adds a slash only when none is there. An empty path would become "/", the root directory, so
// callers pass only paths that were given.
std::string WithTrailingSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// CLI11 takes an empty string as acceptance and any other as the message to show. The same holds
// for the validators below.
const CLI::Validator kListenCheck(
    [](std::string& value) -> std::string {
        return ParseListen(value) ? "" : "expected HOST:PORT (a name, an IPv4 address or [IPv6]), got " + value;
    },
    "");

// Checks the form only: whether the library exists is not tested here. The normalized path is
// thrown away and made again in ParseOptions.
const CLI::Validator kExtensionCheck(
    [](std::string& value) -> std::string {
        const auto parts = SplitAssignment(value);
        if (!parts || parts->second.empty()) return "expected URL_PATH=LIBRARY, got " + value;
        if (!NormalizeMountPath(parts->first))
            return "'" + parts->first + "' is not a URL path such as /upload";
        return "";
    },
    "");

// The directory is optional. Without '=' the whole value is the URL path; with it the directory
// must exist, so "/progress=" is refused because an empty path is no directory.
const CLI::Validator kProgressCheck(
    [](std::string& value) -> std::string {
        const auto parts = SplitAssignment(value);
        const std::string path = parts ? parts->first : value;
        if (!NormalizeMountPath(path)) return "'" + path + "' is not a URL path such as /progress";
        if (parts && !fs::is_directory(parts->second))
            return "'" + parts->second + "' is not a directory";
        return "";
    },
    "");

// ParseOptions dereferences ParseAddressRange on the same text later, relying on this check.
const CLI::Validator kRangeCheck(
    [](std::string& value) -> std::string {
        return ParseAddressRange(value) ? "" : "'" + value + "' is not an address or network such as 10.0.0.0/8";
    },
    "");

// The proxy secret a file holds (--proxy-secret-file) into secret; else
// why it holds none. It travels in a header field and in nginx's
// configuration, so only characters that need no quoting in either, and
// long enough not to be guessed.
std::optional<std::string> ReadProxySecret(const std::string& path, std::string& secret) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return "cannot read " + path;
    std::ostringstream text;
    text << file.rdbuf();
    secret = text.str();
    // Drops the line end an editor leaves, and blanks, at the end only. A leading blank or a
    // second line stays in and fails the character check below.
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r' || secret.back() == ' '))
        secret.pop_back();
    // Measured after the trimming, so a final line end does not count towards the length.
    if (secret.size() < kMinProxySecret || secret.size() > kMaxProxySecret)
        return path + " must hold one line of " + std::to_string(kMinProxySecret) + " to " +
               std::to_string(kMaxProxySecret) + " characters";
    // The message names the file but not the character found, so no part of the secret is printed.
    // The secret parameter is filled even on failure; a caller must drop it when a reason comes
    // back.
    for (char c : secret) {
        const bool ok = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' ||
                        c == '_' || c == '.' || c == '+' || c == '/' || c == '=' || c == '~';
        if (!ok) return path + ": the secret may hold letters, digits and - _ . + / = ~ only";
    }
    return std::nullopt;
}

// CLI11 prints a validator's name after the type; ours say it in type_name.
CLI::Validator Unnamed(CLI::Validator v) { return v.description(""); }

const CLI::Validator kAddressCheck(
    [](std::string& value) -> std::string {
        boost::system::error_code ec;
        boost::asio::ip::make_address(value, ec);
        return ec ? "'" + value + "' is not a numeric IP address" : "";
    },
    "");

}  // namespace

// Yields the options to serve with, or the exit code: 0 after help or version, 2 for a command
// line it refuses.
std::variant<HostOptions, int> ParseOptions(int argc, char** argv) {
    CLI::App app{
        "quaxel-host: an HTTP/1.1 server that runs ISAPI 2.0 extensions mounted at URL paths "
        "and serves static files from a document root.",
        "quaxel-host"};
    app.set_version_flag("--version", std::string(kServerSoftware));
    // CLI11 leaves one blank after an option one column short of the width,
    // and readers (help2man too) take the description for part of it.
    app.get_formatter()->column_width(34);

    // CLI11 keeps references to the fields of o and to the locals below and writes into them
    // during parse, so they have to outlive that call.
    HostOptions o;
    // Options that need converting are gathered as text first. The initial values are the
    // defaults; giving such an option replaces its list instead of adding to it.
    std::vector<std::string> listen{std::string(kDefaultListen)};
    std::vector<std::string> extensions, progress{"/quaxel"}, proxies;
    std::string proxySecretFile;
    std::vector<std::string> metricsFrom{"127.0.0.0/8", "::1"};
    // CLI11 reads the times as plain numbers, fractions such as 0.5 included; they become Seconds
    // after parsing.
    double headerTimeout = kDefaultHeaderTimeout.count(), bodyTimeout = kDefaultBodyTimeout.count(),
           keepAliveTimeout = kDefaultKeepAliveTimeout.count(),
           writeTimeout = kDefaultWriteTimeout.count(),
           shutdownTimeout = kDefaultShutdownTimeout.count();

    // take_all keeps the values of a repeated option together, and the check runs on each of them.
    app.add_option("--listen", listen,
                   "Address and port to listen on (repeatable, e.g. 127.0.0.1:8080 and [::1]:8080); "
                   "port 0 lets the system choose")
        ->check(kListenCheck)
        ->type_name("ADDR:PORT")
        ->take_all()
        ->capture_default_str();
    app.add_option("--root", o.root, "Document root for static files (none: only extensions answer)")
        ->check(Unnamed(CLI::ExistingDirectory))
        ->type_name("DIR");
    app.add_option("--extension", extensions,
                   "Mount the extension LIBRARY at URL_PATH (repeatable), e.g. /upload=./libquaxel.so")
        ->check(kExtensionCheck)
        ->type_name("URL_PATH=LIBRARY")
        ->take_all();
    app.add_option("--config-dir", o.configDir,
                   "Set QUAXEL_CONFIG_DIR to DIR before any extension loads")
        ->check(Unnamed(CLI::ExistingDirectory))
        ->type_name("DIR");
    app.add_option("--state-dir", o.stateDir,
                   "Set QUAXEL_STATE_DIR to DIR before any extension loads: where the extension "
                   "keeps what the configuration folder cannot hold (its default: /var/lib/quaxel)")
        ->check(Unnamed(CLI::ExistingDirectory))
        ->type_name("DIR");
    app.add_option("--progress", progress,
                   "URL path of progress pages, served with Cache-Control: no-store; with =DIR "
                   "that directory is served there instead of the root's (repeatable)")
        ->check(kProgressCheck)
        ->type_name("URL_PATH[=DIR]")
        ->take_all()
        ->capture_default_str();
    // The default is written into the description by hand, since the number in force may be lower
    // than the constant.
    app.add_option("--max-connections", o.maxConnections,
                   "Open client connections at most; when all are open, a new one closes the oldest idle "
                   "connection of the client with the most, or is answered 503 (default: " +
                       std::to_string(kDefaultMaxConnections) + ", lowered to fit the descriptor limit)")
        ->check(Unnamed(CLI::Range(std::size_t(1), std::size_t(1000000))))
        ->type_name("N");
    app.add_option("--max-connections-per-client", o.maxConnectionsPerClient,
                   "Open connections of one client address (IPv6: its /64) at most; beyond it the "
                   "client's own oldest idle connection closes, or 503 when none is idle. When all "
                   "connections are taken, the client with the most gives up its oldest idle one "
                   "(default: a tenth of --max-connections, at least 64)")
        ->check(Unnamed(CLI::Range(std::size_t(1), std::size_t(1000000))))
        ->type_name("N");
    app.add_option("--max-calls", o.maxCalls,
                   "Extension calls running at once; more wait briefly, then are answered 503")
        ->check(Unnamed(CLI::Range(std::size_t(1), std::size_t(4096))))
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--max-calls-per-client", o.maxCallsPerClient,
                   "Extension calls running at once for one client address")
        ->check(Unnamed(CLI::Range(std::size_t(1), std::size_t(4096))))
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--max-pending-calls", o.maxPendingCalls,
                   "Extension calls going on at once without a thread while their body comes "
                   "(asynchronous reads); a request beyond it is answered 503")
        ->check(Unnamed(CLI::Range(std::size_t(1), std::size_t(1000000))))
        ->type_name("N")
        ->capture_default_str();
    // The upper bound is 64 << 20, or 67108864 bytes. Widening 64 to size_t first makes the shift
    // happen in that type. Zero is allowed.
    app.add_option("--read-ahead", o.readAhead,
                   "Body bytes read before the extension is called (cbAvailable)")
        ->check(Unnamed(CLI::Range(std::size_t(0), std::size_t(64) << 20)))
        ->type_name("BYTES")
        ->capture_default_str();
    // From 1024 to 1 << 20, which is 1048576 bytes.
    app.add_option("--max-header-bytes", o.maxHeaderBytes,
                   "Largest request line plus header block; larger is answered 431")
        ->check(Unnamed(CLI::Range(std::size_t(1024), std::size_t(1) << 20)))
        ->type_name("BYTES")
        ->capture_default_str();
    // PositiveNumber refuses zero, so none of the timeouts can be switched off with it.
    app.add_option("--header-timeout", headerTimeout,
                   "Seconds a client has to send a request's header block")
        ->check(Unnamed(CLI::PositiveNumber))
        ->type_name("SECONDS")
        ->capture_default_str();
    app.add_option("--keepalive-timeout", keepAliveTimeout,
                   "Seconds a kept-alive connection may idle before its next request starts")
        ->check(Unnamed(CLI::PositiveNumber))
        ->type_name("SECONDS")
        ->capture_default_str();
    // Zero has a meaning here, no minimum, hence NonNegativeNumber where the timeouts take
    // PositiveNumber.
    app.add_option("--min-body-rate", o.minBodyRate,
                   "Bytes per second a request body must average after its first " +
                       std::to_string(int(kBodyRateGrace.count())) + " s of waiting (0: no minimum)")
        ->check(Unnamed(CLI::NonNegativeNumber))
        ->type_name("BYTES/S")
        ->capture_default_str();
    app.add_option("--body-timeout", bodyTimeout,
                   "Seconds without body bytes after which reading the body fails")
        ->check(Unnamed(CLI::PositiveNumber))
        ->type_name("SECONDS")
        ->capture_default_str();
    app.add_option("--write-timeout", writeTimeout,
                   "Seconds one write of the answer may take before it fails")
        ->check(Unnamed(CLI::PositiveNumber))
        ->type_name("SECONDS")
        ->capture_default_str();
    app.add_option("--shutdown-timeout", shutdownTimeout,
                   "Seconds running requests get to finish after SIGTERM or SIGINT")
        ->check(Unnamed(CLI::PositiveNumber))
        ->type_name("SECONDS")
        ->capture_default_str();
    app.add_option("--trust-proxy", proxies,
                   "Take the client address from the last X-Forwarded-For entry, and the signed-in "
                   "user from X-Remote-User, on connections from ADDR (repeatable)")
        ->check(kAddressCheck)
        ->type_name("ADDR")
        ->take_all();
    app.add_flag("--proxy-passes-interim", o.proxies.passesInterim,
                 "The --trust-proxy front passes informational answers (104 Upload Resumption "
                 "Supported) on, as Apache's proxy does; without it none is sent to it");
    // No check is attached: the file is read after parsing, once it is known whether a proxy was
    // named.
    app.add_option("--proxy-secret-file", proxySecretFile,
                   "Believe a --trust-proxy address only on requests whose X-Quaxel-Proxy-Secret field "
                   "holds the secret in FILE (as the front sets it), since any local program can "
                   "connect from 127.0.0.1; the field never reaches the extension")
        ->type_name("FILE");
    // Checked after parsing and not by a validator, because the path must also be held against the
    // mounted extensions. The same goes for --health.
    app.add_option("--metrics", o.metricsPath,
                   "Serve counters for Prometheus (text format 0.0.4) at URL_PATH, e.g. /metrics (default: off)")
        ->type_name("URL_PATH");
    app.add_option("--metrics-from", metricsFrom,
                   "Clients that may read the metrics: an address or network (repeatable; behind "
                   "--trust-proxy the forwarded address counts)")
        ->check(kRangeCheck)
        ->type_name("CIDR")
        ->take_all()
        ->capture_default_str();
    app.add_option("--health", o.healthPath,
                   "Answer 200 at URL_PATH while serving and 503 while stopping, for load balancers "
                   "(not logged, never passed to an extension; default: off). With it the host keeps "
                   "accepting while it stops, answering every new request 503")
        ->type_name("URL_PATH");
    // The value is still validated, so a command line that names a missing directory does not
    // start.
    app.add_option("--chunked-dir", o.chunkedDir,
                   "No longer used: a body without a length (chunked) is read by the extension as "
                   "it comes, never kept in a file; accepted so that existing command lines start")
        ->check(Unnamed(CLI::ExistingDirectory))
        ->type_name("DIR");
    app.add_option("--max-chunked-body", o.maxChunkedBody,
                   "Largest body without a length (chunked): 413 when the read-ahead shows it, "
                   "else the extension's read fails there")
        ->check(Unnamed(CLI::Range(std::uint64_t(1), qxbridge::kMaxExtensionBody)))
        ->type_name("BYTES")
        ->capture_default_str();
    // The path is not checked here, so the file may be absent at this point.
    app.add_option("--log", o.logFile,
                   "Append the access log (combined format, duration, request id) to FILE "
                   "(default: standard error)")
        ->type_name("FILE");
    app.add_option("--error-log", o.errorLogFile,
                   "Append faults and operational messages to FILE (default: standard error)")
        ->type_name("FILE");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 throws for --help and --version as well; exit prints the text and returns 0 for
        // them. Its various error codes all become 2, the code the checks below use.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    // The validator has accepted the given values, but a default does not pass through it, so
    // kDefaultListen itself has to parse.
    for (const auto& text : listen) o.listen.push_back(*ParseListen(text));
    // Only a path that was given is made absolute; an empty one stays the sign that the option was
    // left out. The same test guards the paths below.
    if (!o.root.empty()) o.root = Absolute(o.root);
    // With /srv as the current directory, "conf" becomes "/srv/conf/", and "conf/" gives the same.
    if (!o.configDir.empty()) o.configDir = WithTrailingSlash(Absolute(o.configDir));
    if (!o.stateDir.empty()) o.stateDir = WithTrailingSlash(Absolute(o.stateDir));
    if (!o.logFile.empty()) o.logFile = Absolute(o.logFile);
    if (!o.errorLogFile.empty()) o.errorLogFile = Absolute(o.errorLogFile);
    o.keepAliveTimeout = Seconds(keepAliveTimeout);
    o.headerTimeout = Seconds(headerTimeout);
    o.bodyTimeout = Seconds(bodyTimeout);
    o.writeTimeout = Seconds(writeTimeout);
    o.shutdownTimeout = Seconds(shutdownTimeout);

    for (const auto& text : extensions) {
        const auto parts = SplitAssignment(text);
        // Normalized before it is compared or stored, so that the tests below see one spelling for
        // one path.
        const std::string path = *NormalizeMountPath(parts->first);
        for (const auto& known : o.extensions) {
            // Only equal paths clash. /a and /a/b may both be mounted, and MountTable::Find then
            // takes the longer match.
            if (known.urlPath == path) {
                std::cerr << "quaxel-host: --extension: " << path << " is mounted twice\n";
                return 2;
            }
        }
        o.extensions.push_back({path, Absolute(parts->second)});
    }
    for (const auto& text : progress) {
        const auto parts = SplitAssignment(text);
        const std::string path = *NormalizeMountPath(parts ? parts->first : text);
        // An empty directory records that no =DIR was given, which leaves the pages to the
        // document root.
        o.progress.push_back({path, parts ? WithTrailingSlash(Absolute(parts->second)) : ""});
    }
    if (!o.metricsPath.empty()) {
        // An error here is printed by hand, since CLI11 is done; the message keeps the form of the
        // others, program name first, then the option.
        const auto path = NormalizeMountPath(o.metricsPath);
        if (!path) {
            std::cerr << "quaxel-host: --metrics: '" << o.metricsPath << "' is not a URL path such as /metrics\n";
            return 2;
        }
        o.metricsPath = *path;
        // Needs the complete list of extensions, so it follows their loop. With an extension at
        // /upload, a metrics path of /upload/metrics is refused.
        for (const auto& mount : o.extensions) {
            if (PathIsUnder(o.metricsPath, mount.urlPath)) {
                std::cerr << "quaxel-host: --metrics: " << o.metricsPath << " lies under the extension at "
                          << mount.urlPath << "\n";
                return 2;
            }
        }
    }
    if (!o.healthPath.empty()) {
        const auto path = NormalizeMountPath(o.healthPath);
        if (!path) {
            std::cerr << "quaxel-host: --health: '" << o.healthPath << "' is not a URL path such as /health\n";
            return 2;
        }
        o.healthPath = *path;
        // Both paths are normalized by now, which is why --metrics is handled first; comparing the
        // raw texts could miss two spellings of one path.
        if (o.healthPath == o.metricsPath) {
            std::cerr << "quaxel-host: --health: " << o.healthPath << " is the --metrics path too\n";
            return 2;
        }
        // The same rule as for the metrics path: a health path at or below a mount ends the start
        // with 2.
        for (const auto& mount : o.extensions) {
            if (PathIsUnder(o.healthPath, mount.urlPath)) {
                std::cerr << "quaxel-host: --health: " << o.healthPath << " lies under the extension at "
                          << mount.urlPath << "\n";
                return 2;
            }
        }
    }
    // The two loopback defaults take this way too, without having passed the validator, so they
    // must be valid ranges.
    for (const auto& text : metricsFrom) o.metricsFrom.push_back(*ParseAddressRange(text));
    if (o.chunkedDir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR counts only when it begins with a slash; unset, empty or relative, it gives way
        // to /tmp. The null test has to come before the first character is read.
        o.chunkedDir = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
    }
    o.chunkedDir = Absolute(o.chunkedDir);
    for (const auto& text : proxies)
        o.proxies.addresses.push_back(NumericAddress(boost::asio::ip::make_address(text)));
    if (!proxySecretFile.empty()) {
        // Follows the loop that fills the addresses, since it asks whether there are any. The
        // secret only qualifies trust in a named proxy and has nothing to apply to without one.
        if (o.proxies.addresses.empty()) {
            std::cerr << "quaxel-host: --proxy-secret-file needs --trust-proxy (the proxy's address)\n";
            return 2;
        }
        // A returned text is the reason for failure; with none, the secret is already in the
        // options.
        if (const auto why = ReadProxySecret(proxySecretFile, o.proxies.secret)) {
            std::cerr << "quaxel-host: --proxy-secret-file: " << *why << "\n";
            return 2;
        }
    }
    return o;
}

}  // namespace qxhost
