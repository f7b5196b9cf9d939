// SPDX-License-Identifier: Apache-2.0
#include "kit/address_share.h"

#include <gtest/gtest.h>

namespace qxkit {
namespace {

// Checks how a client address becomes its share: IPv4 text stays whole, while IPv6 is cut to its
// first four groups and written with /64, so two addresses with the same first 64 bits give the
// same string.
TEST(AddressShare, AnIPv6ClientIsItsSlash64) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
        {"", "unknown"},
        {"host name\n", "host_name_"},
    };
    for (const auto& [address, share] : cases) EXPECT_EQ(AddressShareOf(address), share) << address;
    EXPECT_TRUE(IsAddressLiteral("192.0.2.7"));
    EXPECT_TRUE(IsAddressLiteral("::1"));
    // Four hex digits without a colon are a word, not an IPv6 address.
    EXPECT_FALSE(IsAddressLiteral("cafe"));
    EXPECT_FALSE(IsAddressLiteral("192.0.2"));
}

}  // namespace
}  // namespace qxkit
