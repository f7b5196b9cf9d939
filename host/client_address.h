// SPDX-License-Identifier: Apache-2.0
// The address a request is counted as coming from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/net.h"

namespace qxhost {

// The numeric text of an address; an IPv4 address mapped into IPv6
// (::ffff:10.1.2.3, seen on a dual-stack listener) as plain IPv4.
std::string NumericAddress(const net::ip::address& address);

// The peer's numeric address, or, when the peer is one of trustedProxies,
// the last entry of its X-Forwarded-For fields if that entry is a numeric
// address. Earlier entries were written by whoever sent the request and are
// never believed.
std::string EffectiveClientAddress(const net::ip::address& peer, const http::fields& fields,
                                   const std::vector<std::string>& trustedProxies);

// The address a request is judged by where only some clients are let in
// (the metrics): the peer's own, or the one a trusted proxy forwards in
// X-Forwarded-For as above; nullopt when a trusted proxy forwards none,
// since whoever it passes on is then unknown.
std::optional<net::ip::address> VouchedClient(const net::ip::address& peer, const http::fields& fields,
                                              const std::vector<std::string>& trustedProxies);

// The field in which a trusted proxy names the user it signed in (nginx:
// proxy_set_header X-Remote-User $remote_user). From anyone else it is the
// client's own claim and is dropped.
inline constexpr std::string_view kForwardedUserField = "X-Remote-User";

// The user a trusted proxy signed in: the last kForwardedUserField of a
// request from one of trustedProxies, blanks trimmed; empty when the peer is
// not trusted or named nobody.
std::string ForwardedUser(const net::ip::address& peer, const http::fields& fields,
                          const std::vector<std::string>& trustedProxies);

// Whom a client's extension calls are counted against (--max-calls-per-
// client): the address itself for IPv4, the /64 network for IPv6, which is
// what one subscriber or site is given and may fill with addresses at will.
std::string CallShareOf(const std::string& clientAddress);

}  // namespace qxhost
