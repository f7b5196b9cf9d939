#include "host/client_address.h"

#include <algorithm>

#include "kit/ascii.h"

namespace qxhost {

using qxkit::IEquals;
using qxkit::TrimBlanks;

std::string NumericAddress(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

std::string EffectiveClientAddress(const net::ip::address& peer, const http::fields& fields,
                                   const std::vector<std::string>& trustedProxies) {
    std::string peerText = NumericAddress(peer);
    if (std::find(trustedProxies.begin(), trustedProxies.end(), peerText) == trustedProxies.end())
        return peerText;
    std::string_view last;
    for (const auto& field : fields) {
        if (!IEquals(field.name_string(), "X-Forwarded-For")) continue;
        std::string_view value = field.value();
        const auto comma = value.rfind(',');
        last = comma == std::string_view::npos ? value : value.substr(comma + 1);
    }
    ErrorCode ec;
    const auto forwarded = net::ip::make_address(std::string(TrimBlanks(last)), ec);
    return ec ? peerText : NumericAddress(forwarded);
}

std::string CallShareOf(const std::string& clientAddress) {
    ErrorCode ec;
    const auto address = net::ip::make_address_v6(clientAddress, ec);
    if (ec) return clientAddress;  // IPv4 (the numeric text is never v4-mapped)
    auto bytes = address.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return net::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace qxhost
