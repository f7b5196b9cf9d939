// SPDX-License-Identifier: Apache-2.0
#include "kit/address_share.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace qxkit {

// Turns a client address into the key it is counted under: IPv6 text is parsed, cut to its network
// half and printed back, and anything else, IPv4 included, goes through the byte replacement.
std::string AddressShareOf(const std::string& address) {
    std::array<unsigned char, 16> bytes{};
    // A link-local address's zone ("fe80::1%eth0") names no other network.
    const std::string numeric = address.substr(0, address.find('%'));
    if (::inet_pton(AF_INET6, numeric.c_str(), bytes.data()) == 1) {
        // Clears the last eight bytes, so 2001:db8:1:2:a::5 and 2001:db8:1:2::9 both give
        // 2001:db8:1:2::/64.
        std::fill(bytes.begin() + 8, bytes.end(), 0);
        std::array<char, INET6_ADDRSTRLEN> text{};
        if (::inet_ntop(AF_INET6, bytes.data(), text.data(), text.size()) != nullptr)
            return std::string(text.data()) + "/64";
    }
    if (address.empty()) return "unknown";
    std::string word = address;
    for (char& c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != ':' && c != '-')
            c = '_';
    return word;
}

bool IsAddressLiteral(const std::string& text) {
    // Sixteen bytes hold either form; IPv4 fills only the first four.
    std::array<unsigned char, 16> bytes{};
    return ::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1;
}

}  // namespace qxkit
