// SPDX-License-Identifier: Apache-2.0
// Whom a limit per client counts a request against: the address itself for
// IPv4, the /64 network for IPv6, which is what one subscriber or site is
// given and may fill with addresses at will.
#pragma once

#include <string>

namespace qxkit {

// "192.0.2.7" for itself, "2001:db8:1:2::/64" for any address of that /64;
// text that is no address comes back with every byte but letters, digits,
// '.', ':' and '-' turned into '_' ("unknown" when empty), so it can stand as
// one word in a file.
std::string AddressShareOf(const std::string& address);

// Whether text is an IPv4 or IPv6 address as numbers ("192.0.2.7", "::1").
bool IsAddressLiteral(const std::string& text);

}  // namespace qxkit
