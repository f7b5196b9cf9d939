#include "host/options.h"

#include <gtest/gtest.h>

#include "host/descriptor_limit.h"

namespace qxhost {
namespace {

TEST(Options, ListenAddresses) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        std::uint16_t port;
    };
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
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
    }
}

TEST(Options, TheConnectionCapFitsTheDescriptorLimit) {
    const std::size_t reserve = kReservedDescriptors + kDescriptorsPerCall * 64;
    struct Case {
        std::size_t requested, limit, expected;
    };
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
    for (auto& a : args) argv.push_back(a.data());
    const auto parsed = ParseOptions(int(argv.size()), argv.data());
    ASSERT_TRUE(std::holds_alternative<HostOptions>(parsed));
    const auto& o = std::get<HostOptions>(parsed);
    EXPECT_EQ(o.listenHost, "localhost");
    EXPECT_EQ(o.minBodyRate, 0);
    EXPECT_DOUBLE_EQ(o.keepAliveTimeout.count(), 2.5);
    EXPECT_EQ(o.maxCalls, 8u);
    EXPECT_EQ(o.maxCallsPerClient, kDefaultMaxCallsPerClient);
    EXPECT_EQ(o.maxConnections, 0u);  // fitted to the descriptor limit at start
    EXPECT_DOUBLE_EQ(o.headerTimeout.count(), kDefaultHeaderTimeout.count());
}

}  // namespace
}  // namespace qxhost
