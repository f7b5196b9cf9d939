// SPDX-License-Identifier: Apache-2.0
// Networks given as CIDR text ("10.0.0.0/8", "2001:db8::/32", or a single
// address), and whether an address lies in one.
#pragma once

#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/net.h"

namespace qxhost {

// Canonical: the bits past the prefix are zero.
using AddressRange = std::variant<net::ip::network_v4, net::ip::network_v6>;

// nullopt for anything but an address with an optional /prefix that fits
// it (0-32, 0-128). Bits past the prefix are ignored.
std::optional<AddressRange> ParseAddressRange(const std::string& text);

// True when address lies in one of ranges; an IPv4 address mapped into
// IPv6 (::ffff:10.1.2.3) is judged as the IPv4 address.
bool InRanges(const net::ip::address& address, const std::vector<AddressRange>& ranges);

}  // namespace qxhost
