// SPDX-License-Identifier: Apache-2.0
#include "host/client_address.h"

#include <algorithm>

#include "kit/ascii.h"

namespace qxhost {

using qxkit::IEquals;
using qxkit::TrimBlanks;

// Works out which client a request comes from, believing forwarded fields only when the peer is a
// listed proxy. Addresses are turned into one numeric text first, with a v4-mapped IPv6 address
// written as plain IPv4, and that text is what the list is searched for. LastField and Forwarded
// read the fields for the public functions, which differ in what they return when the proxy names
// no usable address.
std::string NumericAddress(const net::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

namespace {

bool IsTrusted(const std::string& peerText, const std::vector<std::string>& trustedProxies) {
    // The match is by exact text, so a proxy must be listed in the form NumericAddress writes.
    return std::find(trustedProxies.begin(), trustedProxies.end(), peerText) != trustedProxies.end();
}

// Without trusted proxies, as most hosts run, the peer is not written out.
bool IsTrusted(const net::ip::address& peer, const std::vector<std::string>& trustedProxies) {
    return !trustedProxies.empty() && IsTrusted(NumericAddress(peer), trustedProxies);
}

// The value of the last field called name; empty when there is none.
std::string_view LastField(const http::fields& fields, std::string_view name) {
    // Later fields overwrite earlier ones. The view points into fields, which must outlive it.
    std::string_view last;
    for (const auto& field : fields)
        if (IEquals(field.name_string(), name)) last = field.value();
    return last;
}

// The last X-Forwarded-For entry when it is a numeric address.
std::optional<net::ip::address> Forwarded(const http::fields& fields) {
    std::string_view last = LastField(fields, "X-Forwarded-For");
    // Proxies append the address they saw, so only the last entry comes from the nearest one; "a,
    // b" gives b. Earlier entries may be whatever the client sent.
    if (const auto comma = last.rfind(','); comma != std::string_view::npos) last = last.substr(comma + 1);
    ErrorCode ec;
    const auto forwarded = net::ip::make_address(std::string(TrimBlanks(last)), ec);
    if (ec) return std::nullopt;
    return forwarded;
}

}  // namespace

std::string EffectiveClientAddress(const net::ip::address& peer, const http::fields& fields,
                                   const std::vector<std::string>& trustedProxies) {
    std::string peerText = NumericAddress(peer);
    if (!IsTrusted(peerText, trustedProxies)) return peerText;
    const auto forwarded = Forwarded(fields);
    // A missing or unreadable entry falls back to the proxy's own address, so all such requests
    // count as one client.
    return forwarded ? NumericAddress(*forwarded) : peerText;
}

// Behind a listed proxy without a usable entry this gives nothing, where EffectiveClientAddress
// gives the proxy's address. Callers must handle the empty case.
std::optional<net::ip::address> VouchedClient(const net::ip::address& peer, const http::fields& fields,
                                              const std::vector<std::string>& trustedProxies) {
    if (!IsTrusted(peer, trustedProxies)) return peer;
    return Forwarded(fields);
}

std::string ForwardedUser(const net::ip::address& peer, const http::fields& fields,
                          const std::vector<std::string>& trustedProxies) {
    // From any other peer the field is ignored, since a client could write it itself; the result
    // is then empty, as it is when the field is absent.
    if (!IsTrusted(peer, trustedProxies)) return {};
    return std::string(TrimBlanks(LastField(fields, kForwardedUserField)));
}

std::string CallShareOf(const std::string& clientAddress) {
    ErrorCode ec;
    const auto address = net::ip::make_address_v6(clientAddress, ec);
    if (ec) return clientAddress;  // IPv4 (the numeric text is never v4-mapped)
    auto bytes = address.to_bytes();
    // The last 8 of the 16 bytes are cleared, so IPv6 addresses that differ only in their lower 64
    // bits share one key.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return net::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace qxhost
