// SPDX-License-Identifier: Apache-2.0
#include "host/options.h"

#include <gtest/gtest.h>

#include "host/process_resources.h"

namespace qxhost {
namespace {

// Checks how the host's command line becomes settings and how two helpers, FitConnections and
// InRanges, apply such settings. Small parsers are tested on their own through tables, while whole
// command lines go through ParseOptions, which returns a variant: HostOptions when accepted, an
// int exit code when refused. Tests from ConnectionsPerClient on build those command lines with
// Parse, which supplies the program name. Each test makes its own input, so they can run in any
// order.
TEST(Options, ListenAddresses) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        std::uint16_t port;
    };
    // Brackets are taken off an IPv6 host, so "[::1]:0" gives "::1". Port 0 is accepted and 65535
    // is the highest; 65536 is refused rather than wrapped to 0.
    const Case cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", 8080},
        {"[::1]:0", "::1", 0},
        {"localhost:80", "localhost", 80},
        {"web-1.example.org:65535", "web-1.example.org", 65535},
        {"0.0.0.0:1", "0.0.0.0", 1},
        {"::1:8080", nullptr, 0},           // IPv6 needs brackets
        {"[localhost]:80", nullptr, 0},
        {"local host:80", nullptr, 0},
        {"-x:80", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:8o", nullptr, 0},
        {":8080", nullptr, 0},
        {"8080", nullptr, 0},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseListen(c.text);
        if (c.host == nullptr) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
            continue;
        }
        // ASSERT rather than EXPECT: the lines below read through the optional, which must not
        // happen when it is empty.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
    }
}

TEST(Options, TheConnectionCapFitsTheDescriptorLimit) {
    // What FitConnections holds back from the limit when 64 calls are allowed. The 64 must match
    // the third argument in the loop below, or the expected values no longer apply.
    const std::size_t reserve = kReservedDescriptors + kDescriptorsPerCall * 64;
    struct Case {
        std::size_t requested, limit, expected;
    };
    // A request of 0 means the default cap, lowered when the limit has no room for it. A given
    // number gets the same ceiling: 50 fits under 4096 and stays, 100000 under 20000 is cut to
    // 20000 - reserve.
    const Case cases[] = {
        {0, 1 << 20, kDefaultMaxConnections},
        {0, 4096, 4096 - reserve},
        {50, 4096, 50},
        {100000, 20000, 20000 - reserve},
        {0, 100, 1},  // a tiny limit still lets one connection in
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitConnections(c.requested, c.limit, 64), c.expected) << c.requested << " " << c.limit;
}

TEST(Options, DefaultsAndParsing) {
    std::vector<std::string> args = {"quaxel-host", "--listen", "localhost:0", "--min-body-rate", "0",
                                     "--keepalive-timeout", "2.5", "--max-calls", "8"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not grow or change until the parse is
    // done.
    for (auto& a : args) argv.push_back(a.data());
    const auto parsed = ParseOptions(int(argv.size()), argv.data());
    ASSERT_TRUE(std::holds_alternative<HostOptions>(parsed));
    const auto& o = std::get<HostOptions>(parsed);
    ASSERT_EQ(o.listen.size(), 1u);
    EXPECT_EQ(o.listen[0].host, "localhost");
    EXPECT_EQ(o.minBodyRate, 0);
    EXPECT_DOUBLE_EQ(o.keepAliveTimeout.count(), 2.5);
    EXPECT_EQ(o.maxCalls, 8u);
    EXPECT_EQ(o.maxCallsPerClient, kDefaultMaxCallsPerClient);
    EXPECT_EQ(o.maxConnections, 0u);  // fitted to the descriptor limit at start
    EXPECT_DOUBLE_EQ(o.headerTimeout.count(), kDefaultHeaderTimeout.count());
}

// Puts the program name in front of args and parses the result. The insert has to come before the
// pointers are taken, since it moves the strings. args ends with this function, so the returned
// options must own their text rather than point into argv.
std::variant<HostOptions, int> Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quaxel-host");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return ParseOptions(int(argv.size()), argv.data());
}

TEST(Options, ConnectionsPerClient) {
    const auto defaults = Parse({});
    ASSERT_TRUE(std::holds_alternative<HostOptions>(defaults));
    EXPECT_EQ(std::get<HostOptions>(defaults).maxConnectionsPerClient, 0u);  // a share of the fitted cap
    const auto given = Parse({"--max-connections-per-client", "25"});
    ASSERT_TRUE(std::holds_alternative<HostOptions>(given));
    EXPECT_EQ(std::get<HostOptions>(given).maxConnectionsPerClient, 25u);
    // 0 is what the field holds when the option is absent, yet giving 0 outright is refused like a
    // negative number or a word.
    for (const char* bad : {"0", "-1", "many"}) {
        testing::internal::CaptureStderr();
        const auto refused = Parse({"--max-connections-per-client", bad});
        // Ends the capture before the ASSERT below, which would leave the test on failure with
        // stderr still redirected. The text itself is not checked.
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(std::holds_alternative<int>(refused)) << bad;
        EXPECT_EQ(std::get<int>(refused), 2) << bad;
    }
}

TEST(Options, MetricsAndChunkedBodies) {
    const auto defaults = Parse({});
    ASSERT_TRUE(std::holds_alternative<HostOptions>(defaults));
    const auto& d = std::get<HostOptions>(defaults);
    EXPECT_EQ(d.metricsPath, "");
    EXPECT_TRUE(InRanges(net::ip::make_address("127.0.0.9"), d.metricsFrom));
    EXPECT_TRUE(InRanges(net::ip::make_address("::1"), d.metricsFrom));
    EXPECT_FALSE(InRanges(net::ip::make_address("10.0.0.1"), d.metricsFrom));
    EXPECT_EQ(d.maxChunkedBody, kDefaultMaxChunkedBody);
    EXPECT_TRUE(d.chunkedDir.starts_with("/"));

    // The slash at the end of the metrics path is dropped, but a chunked directory of "/" stays
    // whole. 4294967295 is 2^32 - 1, which a signed 32-bit value could not hold.
    const auto given = Parse({"--metrics", "/stats/metrics/", "--metrics-from", "10.0.0.0/8",
                              "--max-chunked-body", "4294967295", "--chunked-dir", "/"});
    ASSERT_TRUE(std::holds_alternative<HostOptions>(given));
    const auto& g = std::get<HostOptions>(given);
    EXPECT_EQ(g.metricsPath, "/stats/metrics");
    EXPECT_TRUE(InRanges(net::ip::make_address("10.1.2.3"), g.metricsFrom));
    EXPECT_FALSE(InRanges(net::ip::make_address("127.0.0.1"), g.metricsFrom));  // given replaces the default
    EXPECT_EQ(g.maxChunkedBody, 4294967295u);
    EXPECT_EQ(g.chunkedDir, "/");

    // One broken rule per row: a metrics path without its leading slash, one that falls under an
    // extension's path, a prefix longer than IPv4's 32 bits, a host name as a range, a size of
    // 2^53, a size of 0, and a directory that does not exist.
    const std::vector<std::vector<std::string>> refused = {
        {"--metrics", "metrics"},
        {"--metrics", "/upload/metrics", "--extension", "/upload=/lib.so"},
        {"--metrics-from", "10.0.0.0/33"},
        {"--metrics-from", "example.org"},
        {"--max-chunked-body", "9007199254740992"},
        {"--max-chunked-body", "0"},
        {"--chunked-dir", "/no/such/folder"},
    };
    for (const auto& args : refused) {
        const auto parsed = Parse(args);
        // get_if gives null when the options were accepted, so a wrong acceptance is reported for
        // its row and the loop goes on; std::get would throw.
        const int* code = std::get_if<int>(&parsed);
        EXPECT_TRUE(code != nullptr && *code == 2) << args[0] << " " << args[1];
    }
}

TEST(AddressRange, NetworksAndSingleAddresses) {
    struct Case {
        const char* range;
        const char* address;
        bool in;
    };
    const Case cases[] = {
        {"10.0.0.0/8", "10.255.1.2", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.168.1.0/23", "192.168.0.7", true},
        {"192.168.1.0/23", "192.168.2.7", false},
        {"192.168.1.77/24", "192.168.1.1", true},  // bits past the prefix are ignored
        {"203.0.113.9", "203.0.113.9", true},
        {"203.0.113.9", "203.0.113.10", false},
        {"0.0.0.0/0", "198.51.100.1", true},
        {"0.0.0.0/0", "::1", false},  // a family of its own
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        {"127.0.0.0/8", "::ffff:127.0.0.1", true},  // v4 on a dual-stack socket
        {"::1", "::1", true},
    };
    for (const auto& c : cases) {
        const auto range = ParseAddressRange(c.range);
        ASSERT_TRUE(range) << c.range;
        EXPECT_EQ(InRanges(net::ip::make_address(c.address), {*range}), c.in) << c.range << " " << c.address;
    }
    // A slash must be followed by a number within the family's width (at most 128 for IPv6), and
    // the part before it must be an address, not a name.
    for (const char* bad : {"10.0.0.0/", "10.0.0.0/x", "10.0.0.0/-1", "::/129", "host/8", ""})
        EXPECT_FALSE(ParseAddressRange(bad)) << bad;
}

}  // namespace
}  // namespace qxhost
