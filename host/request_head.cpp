// SPDX-License-Identifier: Apache-2.0
#include "host/request_head.h"

#include "kit/ascii.h"

namespace qxhost {

// Examines a request head in stages: leading empty lines are measured on the raw bytes, folding is
// looked for in the raw head, and the parsed message is then checked for framing, Host and Expect.
// The fold check needs the raw bytes because its result is handed to CheckRequestHead as a flag
// beside the parser. OnlyChunked stands apart and judges the list of transfer codings. None of
// these functions keeps state.
std::optional<std::size_t> EmptyLinesBefore(std::string_view bytes) {
    std::size_t at = 0;
    while (bytes.substr(at, 2) == "\r\n") at += 2;
    // A lone CR may be the first half of another empty line, so no count is final yet: CR LF CR
    // gives nullopt, while CR LF CR LF followed by "GET" gives 4.
    if (bytes.substr(at) == "\r") return std::nullopt;
    return at;
}

bool HasFoldedLine(std::string_view headBytes) {
    for (std::size_t at = headBytes.find('\n'); at != std::string_view::npos && at + 1 < headBytes.size();
         at = headBytes.find('\n', at + 1)) {
        if (headBytes[at + 1] == ' ' || headBytes[at + 1] == '\t') return true;
    }
    return false;
}

// The first failed check decides the answer. Folding comes first, as the field values read below
// are not to be relied on when lines were folded.
std::optional<HeadRefusal> CheckRequestHead(const RequestParser& parser, bool folded) {
    if (folded)
        return HeadRefusal{400, "Bad Request: folded header lines are not accepted\n", "folded header line"};
    const auto& message = parser.get();
    const bool hasEncoding = message.count(http::field::transfer_encoding) > 0;
    if (hasEncoding && message.count(http::field::content_length) > 0)
        return HeadRefusal{400, "Bad Request: Transfer-Encoding and Content-Length together\n",
                           "Transfer-Encoding with Content-Length"};
    if (hasEncoding && !parser.chunked())
        return HeadRefusal{400, "Bad Request: the final transfer coding must be chunked\n",
                           "Transfer-Encoding without final chunked"};
    // HTTP/1.0 requests may come without a Host field; from 1.1 on, both a missing and a repeated
    // one are refused.
    if (message.version() >= 11 && message.count(http::field::host) != 1)
        return HeadRefusal{400, "Bad Request: exactly one Host field is required\n",
                           "no single Host field"};
    const auto expect = message.find(http::field::expect);
    if (expect != message.end() && !qxkit::IEquals(expect->value(), "100-continue"))
        return HeadRefusal{417, "Expectation Failed\n", "unknown expectation"};
    return std::nullopt;
}

}  // namespace qxhost

namespace qxhost {

// Counts the codings across all fields and remembers whether the last one was "chunked". "gzip,
// chunked" counts 2 and fails, as does "chunked" given twice; ", chunked" counts 1 and passes.
// Without a Transfer-Encoding field the count is 0 and the result false.
bool OnlyChunked(const RequestMessage& message) {
    std::size_t codings = 0;
    bool chunked = false;
    for (const auto& field : message) {
        if (field.name() != http::field::transfer_encoding) continue;
        std::string_view rest = field.value();
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view coding = qxkit::TrimBlanks(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (coding.empty()) continue;  // empty list elements are allowed
            ++codings;
            chunked = qxkit::IEquals(coding, "chunked");
        }
    }
    return codings == 1 && chunked;
}

}  // namespace qxhost
