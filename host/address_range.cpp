// SPDX-License-Identifier: Apache-2.0
#include "host/address_range.h"

#include <charconv>

namespace qxhost {

// Turns CIDR text into a family, a prefix length and network bytes, and tests addresses against
// such ranges. Parsing keeps host bits as written; Matches masks both sides, so they never count.
// IPv4 uses the first four bytes of the shared 16-byte array.
std::optional<AddressRange> ParseAddressRange(const std::string& text) {
    const auto slash = text.find('/');
    ErrorCode ec;
    // Without a slash, substr takes the whole text, and prefix keeps the full width set below.
    const auto address = net::ip::make_address(text.substr(0, slash), ec);
    if (ec) return std::nullopt;
    AddressRange range;
    range.v4 = address.is_v4();
    const unsigned bits = range.v4 ? 32 : 128;
    range.prefix = bits;
    if (slash != std::string::npos) {
        const std::string digits = text.substr(slash + 1);
        const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), range.prefix);
        // Comparing end with the text's end refuses trailing characters: "8x" stops at the x.
        if (digits.empty() || err != std::errc() || end != digits.data() + digits.size() || range.prefix > bits)
            return std::nullopt;
    }
    if (range.v4) {
        const auto b = address.to_v4().to_bytes();
        std::copy(b.begin(), b.end(), range.bytes.begin());
    } else {
        range.bytes = address.to_v6().to_bytes();
    }
    return range;
}

namespace {

bool Matches(const unsigned char* a, const unsigned char* b, unsigned prefix) {
    for (unsigned i = 0; prefix > 0; ++i) {
        const unsigned take = prefix < 8 ? prefix : 8;
        // For prefix 12 the first byte is compared under 0xFF, the second with take 4 under 0xF0,
        // and the loop ends.
        const unsigned mask = (0xFFu << (8 - take)) & 0xFFu;
        if ((a[i] & mask) != (b[i] & mask)) return false;
        prefix -= take;
    }
    return true;
}

}  // namespace

bool InRanges(const net::ip::address& address, const std::vector<AddressRange>& ranges) {
    net::ip::address plain = address;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        plain = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    std::array<unsigned char, 16> bytes{};
    if (plain.is_v4()) {
        const auto b = plain.to_v4().to_bytes();
        std::copy(b.begin(), b.end(), bytes.begin());
    } else {
        bytes = plain.to_v6().to_bytes();
    }
    for (const AddressRange& range : ranges)
        if (range.v4 == plain.is_v4() && Matches(bytes.data(), range.bytes.data(), range.prefix)) return true;
    return false;
}

}  // namespace qxhost
