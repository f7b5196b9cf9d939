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

// Whom the host believes when a request names another client or a user.
struct ProxyTrust {
    std::vector<std::string> addresses;  // --trust-proxy: numeric, canonical form
    // --proxy-secret-file: when set, a trusted address is the proxy only on
    // requests that carry it in kProxySecretField, since any local process
    // can open a connection from 127.0.0.1. Empty: the address alone.
    std::string secret;
    // --proxy-passes-interim: the front passes informational (1xx) answers
    // on. Without it none goes toward a trusted address: a front that
    // cannot take them (nginx before 1.27 takes only 103 from an HTTP/1.1
    // upstream) would mistake the final answer for the next request's.
    bool passesInterim = false;
};

// The field in which the proxy proves it is the one that was trusted
// (nginx: proxy_set_header, from a file only root and the host read). Never
// passed on to an extension, whoever sends it.
inline constexpr std::string_view kProxySecretField = "X-Quaxel-Proxy-Secret";

// The field in which a trusted proxy names the user it signed in (nginx:
// proxy_set_header X-Remote-User $remote_user). From anyone else it is the
// client's own claim and is dropped.
inline constexpr std::string_view kForwardedUserField = "X-Remote-User";

// What a peer's request is.
enum class PeerRole {
    // Its own request: the peer is no trusted proxy, or it is one that
    // forwards nobody (no X-Forwarded-For, no kForwardedUserField) and does
    // not prove itself the proxy (a local scrape of the metrics).
    Client,
    // The trusted proxy passing a client's request on: its X-Forwarded-For
    // and kForwardedUserField count.
    Proxy,
    // A trusted address that forwards a client or a user without the proxy
    // secret (or with a wrong one): nothing it forwards is believed, and
    // whoever it passes on is unknown.
    Unproven,
};

// Whether an informational answer other than 100 may go to this peer.
bool InterimReaches(const net::ip::address& peer, const ProxyTrust& trust);

PeerRole RoleOf(const net::ip::address& peer, const http::fields& fields, const ProxyTrust& trust);

// The peer's numeric address, or, behind the proxy, the last entry of its
// X-Forwarded-For fields if that entry is a numeric address. Earlier
// entries were written by whoever sent the request and are never believed.
std::string EffectiveClientAddress(const net::ip::address& peer, const http::fields& fields,
                                   const ProxyTrust& trust);

// The address a request is judged by where only some clients are let in
// (the metrics): the peer's own for its own request, the one the proxy
// forwards in X-Forwarded-For as above (its own when it forwards none);
// nullopt when whoever is passed on is unknown: an unproven proxy, or a
// forwarded entry that is no address.
std::optional<net::ip::address> VouchedClient(const net::ip::address& peer, const http::fields& fields,
                                              const ProxyTrust& trust);

// The user the proxy signed in: its last kForwardedUserField, blanks
// trimmed; empty when the peer is not the proxy or named nobody.
std::string ForwardedUser(const net::ip::address& peer, const http::fields& fields, const ProxyTrust& trust);

// Whom a client's extension calls are counted against (--max-calls-per-
// client): the address itself for IPv4, the /64 network for IPv6, which is
// what one subscriber or site is given and may fill with addresses at will.
std::string CallShareOf(const std::string& clientAddress);

}  // namespace qxhost
