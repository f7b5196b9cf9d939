// SPDX-License-Identifier: Apache-2.0
// Checks on a parsed request head before anything is served: the framing
// must be unambiguous and the fields the host relies on well formed.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "host/net.h"

namespace qxhost {

struct HeadRefusal {
    unsigned status;
    std::string_view text;  // the plain-text body
    std::string_view why;   // for the log
};

// How many bytes at the start of what a connection holds, before its
// request line, are empty lines (CR LF each): a server ignores them (RFC
// 9112, 2.2), since older clients send one after a body. nullopt while the
// bytes end in a CR whose LF has not come yet.
std::optional<std::size_t> EmptyLinesBefore(std::string_view bytes);

// True when bytes of a request head hold a line that begins with a blank
// (SP or HTAB) after a line end: an obsolete folded continuation line.
bool HasFoldedLine(std::string_view headBytes);

// nullopt when the head may be served. Refused: a folded header line
// (folded is HasFoldedLine of the head: proxies that join such lines
// differently from us would read other fields); Transfer-Encoding together
// with Content-Length (whatever the coding, "identity" included) and a
// Transfer-Encoding whose final coding is not chunked (the body's end could
// not be found: a smuggling vector between proxies); an HTTP/1.1 request
// without exactly one Host field; an Expect other than 100-continue (417).
std::optional<HeadRefusal> CheckRequestHead(const RequestParser& parser, bool folded);

// True when the request's transfer codings, over all its Transfer-Encoding
// fields, are exactly "chunked": any other coding would leave the decoded
// bytes still coded (gzip), which the host cannot pass on as the body.
bool OnlyChunked(const RequestMessage& message);

}  // namespace qxhost
