// SPDX-License-Identifier: Apache-2.0
#include "platform/address_share.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace qxl::platform {

std::string AddressShareOf(const std::string& address) {
    std::array<unsigned char, 16> bytes{};
    if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1) {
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
    std::array<unsigned char, 16> bytes{};
    return ::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1;
}

}  // namespace qxl::platform
