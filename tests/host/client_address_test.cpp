// SPDX-License-Identifier: Apache-2.0
#include "host/client_address.h"

#include <gtest/gtest.h>

namespace qxhost {
namespace {

// Checks whom the host takes a request to come from: the socket's peer, or what a proxy in front
// reports in header fields. EffectiveClientAddress and ForwardedUser each take the peer, the
// fields and the list of trusted proxies, and believe the fields only if the peer is on that list.
// CallShareOf starts from a client address as text and gives the key under which clients are
// grouped. Each test runs a table through one of these functions.
TEST(ClientAddress, ForwardedAddressOnlyFromATrustedProxy) {
    struct Case {
        const char* peer;
        std::vector<const char*> forwarded;  // X-Forwarded-For fields in order
        const char* client;
    };
    const std::vector<std::string> trusted = {"10.0.0.1", "::1"};
    const Case cases[] = {
        {"10.0.0.1", {"203.0.113.9"}, "203.0.113.9"},
        {"10.0.0.1", {"6.6.6.6, 203.0.113.9"}, "203.0.113.9"},  // the proxy's own entry is last
        {"10.0.0.1", {"6.6.6.6", "198.51.100.2"}, "198.51.100.2"},
        {"10.0.0.1", {" 2001:db8::5 "}, "2001:db8::5"},
        {"10.0.0.1", {"not-an-address"}, "10.0.0.1"},
        {"10.0.0.1", {"203.0.113.9, "}, "10.0.0.1"},
        {"10.0.0.1", {}, "10.0.0.1"},
        {"10.0.0.2", {"203.0.113.9"}, "10.0.0.2"},  // not trusted: the header is the client's word
        {"::ffff:10.0.0.1", {"203.0.113.9"}, "203.0.113.9"},  // v4 on a dual-stack socket
        {"::ffff:192.0.2.7", {}, "192.0.2.7"},
        {"::1", {"::ffff:203.0.113.9"}, "203.0.113.9"},
    };
    for (const auto& c : cases) {
        http::fields fields;
        // insert adds a further field of the same name where set would replace it, so two values
        // make two fields.
        for (const char* value : c.forwarded) fields.insert("X-Forwarded-For", value);
        EXPECT_EQ(EffectiveClientAddress(net::ip::make_address(c.peer), fields, trusted), c.client)
            << c.peer << " " << (c.forwarded.empty() ? "" : c.forwarded.back());
    }
}

// An empty result means nobody is signed in. A missing field, an empty one and an untrusted peer
// all end there.
TEST(ClientAddress, SignedInUserOnlyFromATrustedProxy) {
    struct Case {
        const char* peer;
        std::vector<const char*> users;  // X-Remote-User fields in order
        const char* user;
    };
    const std::vector<std::string> trusted = {"127.0.0.1"};
    const Case cases[] = {
        {"127.0.0.1", {"anna"}, "anna"},
        {"127.0.0.1", {" anna maria "}, "anna maria"},
        {"127.0.0.1", {"mallory", "anna"}, "anna"},  // the proxy's own field is last
        {"127.0.0.1", {""}, ""},
        {"127.0.0.1", {}, ""},
        {"::ffff:127.0.0.1", {"anna"}, "anna"},
        {"10.0.0.2", {"anna"}, ""},  // not trusted: the client's own claim
    };
    for (const auto& c : cases) {
        http::fields fields;
        for (const char* value : c.users) fields.insert("x-remote-user", value);
        EXPECT_EQ(ForwardedUser(net::ip::make_address(c.peer), fields, trusted), c.user) << c.peer;
    }
}

// An IPv6 address keeps its first 64 bits and loses any zone such as %eth0, while IPv4 stays
// whole.
TEST(ClientAddress, IPv6ClientsShareCallsByTheirSlash64) {
    const std::pair<const char*, const char*> cases[] = {
        {"203.0.113.9", "203.0.113.9"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"fe80::1%eth0", "fe80::/64"},
    };
    for (const auto& [client, share] : cases) EXPECT_EQ(CallShareOf(client), share) << client;
}

}  // namespace
}  // namespace qxhost
