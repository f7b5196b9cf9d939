// SPDX-License-Identifier: Apache-2.0
#include "host/client_address.h"

#include <gtest/gtest.h>

#include <optional>

namespace qxhost {
namespace {

TEST(ClientAddress, ForwardedAddressOnlyFromATrustedProxy) {
    struct Case {
        const char* peer;
        std::vector<const char*> forwarded;  // X-Forwarded-For fields in order
        const char* client;
    };
    // The list holds the plain IPv4 form, while a dual-stack socket reports ::ffff:10.0.0.1. The
    // mapped case passes only if the peer is reduced to its IPv4 form before it is looked up.
    const ProxyTrust trusted = {{"10.0.0.1", "::1"}, ""};
    const Case cases[] = {
        {"10.0.0.1", {"203.0.113.9"}, "203.0.113.9"},
        {"10.0.0.1", {"6.6.6.6, 203.0.113.9"}, "203.0.113.9"},  // the proxy's own entry is last
        {"10.0.0.1", {"6.6.6.6", "198.51.100.2"}, "198.51.100.2"},
        {"10.0.0.1", {" 2001:db8::5 "}, "2001:db8::5"},
        {"10.0.0.1", {"not-an-address"}, "10.0.0.1"},
        {"10.0.0.1", {"203.0.113.9, "}, "10.0.0.1"},
        {"10.0.0.1", {}, "10.0.0.1"},
        {"10.0.0.1", {""}, "10.0.0.1"},
        {"10.0.0.2", {"203.0.113.9"}, "10.0.0.2"},  // not trusted: the header is the client's word
        {"::ffff:10.0.0.1", {"203.0.113.9"}, "203.0.113.9"},  // v4 on a dual-stack socket
        {"::ffff:192.0.2.7", {}, "192.0.2.7"},
        {"::1", {"::ffff:203.0.113.9"}, "203.0.113.9"},
    };
    for (const auto& c : cases) {
        http::fields fields;
        for (const char* value : c.forwarded) fields.insert("X-Forwarded-For", value);
        EXPECT_EQ(EffectiveClientAddress(net::ip::make_address(c.peer), fields, trusted), c.client)
            << c.peer << " " << (c.forwarded.empty() ? "" : c.forwarded.back());
    }
}

// The last field wins, blanks around it are cut and blanks inside stay, so " anna maria " becomes
// "anna maria". An empty result means that no user is known, whether the field is missing, blank
// or sent by a peer that is not listed.
TEST(ClientAddress, SignedInUserOnlyFromATrustedProxy) {
    struct Case {
        const char* peer;
        std::vector<const char*> users;  // X-Remote-User fields in order
        const char* user;
    };
    const ProxyTrust trusted = {{"127.0.0.1"}, ""};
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
        // The name is in lower case on purpose: header names compare without regard to case, so
        // the lookup has to find it in this spelling too.
        for (const char* value : c.users) fields.insert("x-remote-user", value);
        EXPECT_EQ(ForwardedUser(net::ip::make_address(c.peer), fields, trusted), c.user) << c.peer;
    }
}

// With --proxy-secret-file the address alone proves nothing: any local
// program connects from 127.0.0.1. Only the field that the front sets makes
// a request the proxy's; one that forwards without it names nobody, and a
// request that forwards nothing is its sender's own (a local scrape).
TEST(ClientAddress, ProxySecretDecidesWhoIsTheProxy) {
    // The near misses below are built around these 20 characters: one changes only the last, one
    // adds a character and one stops after 19. A comparison that looked at a prefix, or only at
    // the length, would fail one of them.
    const std::string secret = "7df567ee5197f8709fd3";
    const ProxyTrust trust = {{"127.0.0.1"}, secret};
    struct Case {
        const char* what;
        const char* peer;
        std::vector<std::pair<const char*, std::string>> fields;
        // Proxy needs both a listed address and the matching secret. Unproven is a listed address
        // that sends a forwarding or secret field without the match. Client is a peer that is not
        // listed, or a listed one that sends none of these fields.
        PeerRole role;
        const char* client;                  // EffectiveClientAddress
        const char* user;                    // ForwardedUser
        std::optional<const char*> vouched;  // VouchedClient
    };
    const Case cases[] = {
        {"the front", "127.0.0.1",
         {{"X-Forwarded-For", "203.0.113.9"}, {"X-Remote-User", "anna"}, {"X-Quaxel-Proxy-Secret", secret}},
         PeerRole::Proxy, "203.0.113.9", "anna", "203.0.113.9"},
        {"field names in any case, blanks around the value", "::ffff:127.0.0.1",
         {{"x-forwarded-for", "203.0.113.9"}, {"x-quaxel-proxy-secret", " " + secret + " "}},
         PeerRole::Proxy, "203.0.113.9", "", "203.0.113.9"},
        {"the front, forwarding nobody", "127.0.0.1", {{"X-Quaxel-Proxy-Secret", secret}}, PeerRole::Proxy,
         "127.0.0.1", "", "127.0.0.1"},
        {"the front, forwarding no address", "127.0.0.1",
         {{"X-Forwarded-For", "unknown"}, {"X-Quaxel-Proxy-Secret", secret}}, PeerRole::Proxy, "127.0.0.1", "",
         std::nullopt},
        {"a local program naming a user", "127.0.0.1", {{"X-Remote-User", "admin"}}, PeerRole::Unproven,
         "127.0.0.1", "", std::nullopt},
        {"a local program naming a client", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.9"}},
         PeerRole::Unproven, "127.0.0.1", "", std::nullopt},
        {"a wrong secret", "127.0.0.1",
         {{"X-Forwarded-For", "203.0.113.9"}, {"X-Remote-User", "admin"},
          {"X-Quaxel-Proxy-Secret", "7d6d2347145bc421fdf3"}},
         PeerRole::Unproven, "127.0.0.1", "", std::nullopt},
        {"the secret with more after it", "127.0.0.1",
         {{"X-Remote-User", "admin"}, {"X-Quaxel-Proxy-Secret", secret + "0"}}, PeerRole::Unproven, "127.0.0.1",
         "", std::nullopt},
        {"the start of the secret", "127.0.0.1",
         {{"X-Remote-User", "admin"}, {"X-Quaxel-Proxy-Secret", secret.substr(0, 19)}}, PeerRole::Unproven,
         "127.0.0.1", "", std::nullopt},
        {"an empty secret", "127.0.0.1", {{"X-Remote-User", "admin"}, {"X-Quaxel-Proxy-Secret", ""}},
         PeerRole::Unproven, "127.0.0.1", "", std::nullopt},
        {"the secret only in an earlier field", "127.0.0.1",
         {{"X-Quaxel-Proxy-Secret", secret}, {"X-Remote-User", "admin"}, {"X-Quaxel-Proxy-Secret", "guess"}},
         PeerRole::Unproven, "127.0.0.1", "", std::nullopt},
        {"a local scrape", "127.0.0.1", {}, PeerRole::Client, "127.0.0.1", "", "127.0.0.1"},
        {"the secret from an untrusted peer", "10.0.0.2",
         {{"X-Forwarded-For", "203.0.113.9"}, {"X-Remote-User", "anna"}, {"X-Quaxel-Proxy-Secret", secret}},
         PeerRole::Client, "10.0.0.2", "", "10.0.0.2"},
    };
    for (const auto& c : cases) {
        http::fields fields;
        // The order of insertion is part of the test: where the secret field comes twice, the
        // later one counts, so a match followed by "guess" stays Unproven.
        for (const auto& [name, value] : c.fields) fields.insert(name, value);
        const auto peer = net::ip::make_address(c.peer);
        // The four functions get the same peer, fields and trust and have to agree. For an
        // Unproven peer that means the peer's own address, an empty user and no vouched client.
        EXPECT_EQ(RoleOf(peer, fields, trust), c.role) << c.what;
        EXPECT_EQ(EffectiveClientAddress(peer, fields, trust), c.client) << c.what;
        EXPECT_EQ(ForwardedUser(peer, fields, trust), c.user) << c.what;
        const auto vouched = VouchedClient(peer, fields, trust);
        // Both sides become optional strings, so that the text is compared and not the pointers,
        // and so that nullopt stays distinct from an address.
        EXPECT_EQ(vouched ? std::optional<std::string>(vouched->to_string()) : std::nullopt,
                  c.vouched ? std::optional<std::string>(*c.vouched) : std::nullopt)
            << c.what;
    }
}

// Without a secret the address vouches, as --trust-proxy always did; but a
// request from it that forwards no address is its own, so that a local
// scrape of the metrics from the proxy's address is let in.
TEST(ClientAddress, ProxyAddressForwardingNobodyIsItsOwnClient) {
    const ProxyTrust trust = {{"127.0.0.1"}, ""};
    struct Case {
        std::vector<std::pair<const char*, const char*>> fields;
        PeerRole role;
        std::optional<const char*> vouched;
    };
    const Case cases[] = {
        {{}, PeerRole::Client, "127.0.0.1"},
        {{{"X-Forwarded-For", "203.0.113.9"}}, PeerRole::Proxy, "203.0.113.9"},
        {{{"X-Forwarded-For", "6.6.6.6, 198.51.100.2"}}, PeerRole::Proxy, "198.51.100.2"},
        {{{"X-Forwarded-For", "not-an-address"}}, PeerRole::Proxy, std::nullopt},
        {{{"X-Forwarded-For", ""}}, PeerRole::Proxy, std::nullopt},
        {{{"X-Remote-User", "anna"}}, PeerRole::Proxy, "127.0.0.1"},
        // Without a secret to compare, the field proves nothing either way.
        {{{"X-Quaxel-Proxy-Secret", "anything at all"}}, PeerRole::Client, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        http::fields fields;
        for (const auto& [name, value] : c.fields) fields.insert(name, value);
        const auto peer = net::ip::make_address("127.0.0.1");
        // front() on an empty vector is undefined, so the case without fields needs a label of its
        // own.
        const std::string what = c.fields.empty() ? "no fields" : c.fields.front().first;
        EXPECT_EQ(RoleOf(peer, fields, trust), c.role) << what;
        const auto vouched = VouchedClient(peer, fields, trust);
        EXPECT_EQ(vouched ? std::optional<std::string>(vouched->to_string()) : std::nullopt,
                  c.vouched ? std::optional<std::string>(*c.vouched) : std::nullopt)
            << what;
    }
    // A default ProxyTrust lists no address, so a peer counts as its own client and is vouched for
    // as it stands.
    EXPECT_EQ(VouchedClient(net::ip::make_address("10.0.0.2"), http::fields{}, ProxyTrust{}),
              net::ip::make_address("10.0.0.2"));
}

// An IPv6 client can usually pick any address within its /64, so a share per full address could be
// multiplied at will. The first four groups are kept: 2001:db8:1:2::1 and
// 2001:db8:1:2:aaaa:bbbb:cccc:dddd share one key, 2001:db8:1:3::1 gets another. IPv4 addresses
// stay whole, and a zone such as %eth0 is dropped.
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
