// SPDX-License-Identifier: Apache-2.0
#include "host/client_address.h"

#include "kit/address_share.h"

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

constexpr std::string_view kForwardedForField = "X-Forwarded-For";

// Without trusted proxies, as most hosts run, the peer is not written out.
bool IsTrusted(const net::ip::address& peer, const std::vector<std::string>& addresses) {
    return !addresses.empty() &&
           std::find(addresses.begin(), addresses.end(), NumericAddress(peer)) != addresses.end();
}

// The value of the last field called name; nullopt when there is none.
std::optional<std::string_view> LastField(const http::fields& fields, std::string_view name) {
    std::optional<std::string_view> last;
    for (const auto& field : fields)
        if (IEquals(field.name_string(), name)) last = field.value();
    return last;
}

// Takes as long for every offered text of one length as for any other, so
// that the time of a refusal tells nothing about how much of a guess was
// right; the expected secret's length is no secret worth hiding.
bool SameSecret(std::string_view offered, std::string_view secret) {
    unsigned char difference = offered.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        const char c = i < offered.size() ? offered[i] : '\0';
        difference |= static_cast<unsigned char>(c ^ secret[i]);
    }
    return difference == 0;
}

// The last X-Forwarded-For entry when it is a numeric address.
std::optional<net::ip::address> Forwarded(std::string_view last) {
    if (const auto comma = last.rfind(','); comma != std::string_view::npos) last = last.substr(comma + 1);
    ErrorCode ec;
    const auto forwarded = net::ip::make_address(std::string(TrimBlanks(last)), ec);
    if (ec) return std::nullopt;
    return forwarded;
}

}  // namespace

bool InterimReaches(const net::ip::address& peer, const ProxyTrust& trust) {
    return trust.passesInterim || !IsTrusted(peer, trust.addresses);
}

PeerRole RoleOf(const net::ip::address& peer, const http::fields& fields, const ProxyTrust& trust) {
    if (!IsTrusted(peer, trust.addresses)) return PeerRole::Client;
    if (!trust.secret.empty()) {
        const auto offered = LastField(fields, kProxySecretField);
        if (offered && SameSecret(TrimBlanks(*offered), trust.secret)) return PeerRole::Proxy;
    }
    const bool forwards = LastField(fields, kForwardedForField) || LastField(fields, kForwardedUserField);
    if (!forwards) return PeerRole::Client;
    return trust.secret.empty() ? PeerRole::Proxy : PeerRole::Unproven;
}

std::string EffectiveClientAddress(const net::ip::address& peer, const http::fields& fields,
                                   const ProxyTrust& trust) {
    if (RoleOf(peer, fields, trust) == PeerRole::Proxy) {
        if (const auto last = LastField(fields, kForwardedForField))
            if (const auto forwarded = Forwarded(*last)) return NumericAddress(*forwarded);
    }
    return NumericAddress(peer);
}

std::optional<net::ip::address> VouchedClient(const net::ip::address& peer, const http::fields& fields,
                                              const ProxyTrust& trust) {
    switch (RoleOf(peer, fields, trust)) {
    case PeerRole::Client:
        return peer;
    case PeerRole::Unproven:
        return std::nullopt;
    case PeerRole::Proxy:
        break;
    }
    const auto last = LastField(fields, kForwardedForField);
    if (!last) return peer;  // the proxy's own request
    return Forwarded(*last);
}

std::string ForwardedUser(const net::ip::address& peer, const http::fields& fields, const ProxyTrust& trust) {
    if (RoleOf(peer, fields, trust) != PeerRole::Proxy) return {};
    return std::string(TrimBlanks(LastField(fields, kForwardedUserField).value_or("")));
}

std::string CallShareOf(const std::string& clientAddress) { return qxkit::AddressShareOf(clientAddress); }

}  // namespace qxhost
