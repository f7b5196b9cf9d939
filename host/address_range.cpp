// SPDX-License-Identifier: Apache-2.0
#include "host/address_range.h"

#include <charconv>

namespace qxhost {

// Turns CIDR text into a network and tests addresses against a list of such networks. Parsing
// zeroes the bits past the prefix, and the lookup cuts the tested address to each range's prefix
// length in the same way, so membership is a plain equality test. That works only for canonical
// ranges: one with leftover host bits would match nothing.
std::optional<AddressRange> ParseAddressRange(const std::string& text) {
    const auto slash = text.find('/');
    ErrorCode ec;
    const auto address = net::ip::make_address(text.substr(0, slash), ec);
    if (ec) return std::nullopt;
    const unsigned bits = address.is_v4() ? 32 : 128;
    unsigned prefix = bits;
    if (slash != std::string::npos) {
        // Parsed here rather than by make_network_v4/v6, which insist on a
        // prefix and on zero host bits.
        const std::string digits = text.substr(slash + 1);
        const auto [end, err] =
            std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        if (digits.empty() || err != std::errc() || end != digits.data() + digits.size() ||
            prefix > bits)
            return std::nullopt;
    }
    const auto length = static_cast<unsigned short>(prefix);
    if (address.is_v4()) return net::ip::network_v4(address.to_v4(), length).canonical();
    return net::ip::network_v6(address.to_v6(), length).canonical();
}

bool InRanges(const net::ip::address& address, const std::vector<AddressRange>& ranges) {
    net::ip::address plain = address;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        plain = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    for (const AddressRange& range : ranges) {
        if (const auto* v4 = std::get_if<net::ip::network_v4>(&range)) {
            if (plain.is_v4() &&
                net::ip::network_v4(plain.to_v4(), v4->prefix_length()).canonical() == *v4)
                return true;
        } else if (const auto& v6 = std::get<net::ip::network_v6>(range);
                   plain.is_v6() &&
                   net::ip::network_v6(plain.to_v6(), v6.prefix_length()).canonical() == v6) {
            return true;
        }
    }
    return false;
}

}  // namespace qxhost
