// SPDX-License-Identifier: Apache-2.0
#include "host/request_head.h"

#include <gtest/gtest.h>

#include <limits>

namespace qxhost {
namespace {

// Parses head (up to its blank line) as the connection does.
std::optional<unsigned> Check(const std::string& head) {
    RequestParser parser;
    // Lifts the parser's own body limit, so that a declared length is not what makes it refuse a
    // head.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // Without eager parsing, put stops at the end of the header, which is all that is examined
    // here.
    parser.eager(false);
    ErrorCode ec;
    // No value means the bytes end inside a possible empty line; nothing is skipped then, and the
    // parser judges the text as it stands.
    const std::size_t skipped = EmptyLinesBefore(head).value_or(0);
    parser.put(net::buffer(head.substr(skipped)), ec);
    // need_more passes this line, but a head that is really incomplete then fails the
    // is_header_done check below.
    if (ec && ec != http::error::need_more) return 0;  // the parser refused it: 400 already
    EXPECT_TRUE(parser.is_header_done()) << head;
    // The fold check needs the raw text: the folded heads in the table expect 400, not 0, so the
    // parser itself accepts them.
    const auto refusal = CheckRequestHead(parser, HasFoldedLine(head));
    return refusal ? std::optional(refusal->status) : std::nullopt;
}

TEST(RequestHead, FramingAndRequiredFields) {
    // The second value is what Check returns: nullopt for an accepted head, 0 when the parser
    // refused it, otherwise the status from CheckRequestHead. Chunked must be the last coding, so
    // "gzip, chunked" passes while "gzip" and "chunked, identity" get 400. Host is required once
    // in HTTP/1.1, but HTTP/1.0 may omit it.
    const std::pair<const char*, std::optional<unsigned>> cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.0\r\n\r\n", std::nullopt},
        {"POST /u HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n", std::nullopt},
        {"POST /u HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", std::nullopt},
        {"POST /u HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", std::nullopt},
        // Both framings: refused whatever the coding (the parser itself
        // refuses some orders, with 0 here).
        {"POST /u HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity\r\nContent-Length: 3\r\n\r\n", 400},
        {"POST /u HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: identity\r\n\r\n", 0},
        {"POST /u HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 0},
        {"POST /u HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 0},
        {"POST /u HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
        {"POST /u HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, identity\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\nHost: a\r\nExpect: 100-Continue\r\n\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\nHost: a\r\nExpect: magic\r\n\r\n", 417},
        // Folded (obsolete) continuation lines: refused wherever they stand.
        {"POST /u HTTP/1.1\r\nHost: a\r\nContent-Length:\r\n 3\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nX-A: one\r\n\ttwo\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nX-A: one\r\n  \r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost:\r\n a\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nX-A: one two\t\r\n\r\n", std::nullopt},  // blanks inside a line
        // Empty lines before the request line are ignored; anything else
        // there is not an empty line.
        {"\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", std::nullopt},
        {"\r\n\r\nPOST /u HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n", std::nullopt},
        {"\r\nGET / HTTP/1.1\r\n\r\n", 400},
        {"\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", 0},
        {"\rGET / HTTP/1.1\r\nHost: a\r\n\r\n", 0},
        {" \r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", 0},
        {"\r\n \r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", 0},
    };
    // An optional holding 0 is not equal to nullopt, so a refusal by the parser can't pass for an
    // accepted head.
    for (const auto& [head, status] : cases) EXPECT_EQ(Check(head), status) << head;
}

TEST(RequestHead, EmptyLinesBeforeTheRequestLine) {
    // The number is the count of bytes to skip, two for each leading CR LF. A CR at the very end
    // gives nullopt, even after a complete empty line, because the next byte decides whether it
    // starts another one. In "\r\r\n" the second byte has already settled that, hence 0.
    const std::pair<std::string_view, std::optional<std::size_t>> cases[] = {
        {"", 0},          {"GET", 0},         {"\r\n", 2},     {"\r\n\r\nGET", 4},
        {"\r", std::nullopt}, {"\r\n\r", std::nullopt}, {"\n", 0},        {"\r\r\n", 0},
        {"\r\nG\r\n", 2}, {" \r\n", 0},
    };
    for (const auto& [bytes, skipped] : cases) EXPECT_EQ(EmptyLinesBefore(bytes), skipped) << bytes;
}

}  // namespace
}  // namespace qxhost
