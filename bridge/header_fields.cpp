// SPDX-License-Identifier: Apache-2.0
#include "bridge/header_fields.h"

#include <array>
#include <charconv>

#include "kit/ascii.h"

namespace qxbridge {
using qxkit::IEquals;
using qxkit::TrimBlanks;

namespace {

bool IsTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds capitals onto small letters, 'A' (0x41) to 'a' (0x61), so one range
    // test covers both.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}


}  // namespace

std::string EncodeFieldValue(std::string_view value) {
    // CR and LF become %0D and %0A, so a value cannot break out of its line. Bytes from 0x80 up
    // pass unchanged.
    return qxkit::PercentEncode(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); });
}

std::string EncodeFieldName(std::string_view name) {
    return qxkit::PercentEncode(name, [](unsigned char c) { return IsTokenChar(c); });
}

std::string EncodeUrl(std::string_view url) {
    // '%' itself is kept, so a URL that is already encoded is not encoded twice.
    return qxkit::PercentEncode(url, [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

std::optional<StatusLine> ParseStatusText(std::string_view text) {
    text = TrimBlanks(text);
    unsigned code = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), code);
    // The number must end exactly after three characters, which refuses "20" and "0200". Codes
    // below 200 are refused because this header is the final answer.
    if (err != std::errc() || end != text.data() + 3 || code < 200 || code > 599)
        return std::nullopt;
    std::string_view rest = text.substr(3);
    // "404x" parses as 404 with "x" left over and is refused here; a reason has to be set off by a
    // space.
    if (!rest.empty() && rest.front() != ' ') return std::nullopt;
    return StatusLine{code, EncodeFieldValue(TrimBlanks(rest))};
}

ExtensionHeader ParseExtensionHeader(std::string_view text) {
    ExtensionHeader header;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // A last line without LF leaves the text empty, which ends the loop after that line is
        // handled.
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) {
            // The remainder is kept byte for byte, without encoding, since it belongs to the body.
            header.bodyStart = std::string(text);
            break;
        }
        // "X-A: 1" followed by "  2" gives the value "1 2". Before the first field there is
        // nothing to continue, so such a line is read as a field of its own.
        if ((line.front() == ' ' || line.front() == '\t') && !header.fields.empty()) {
            auto& value = header.fields.back().value;
            value += ' ';
            value += EncodeFieldValue(TrimBlanks(line));
            continue;
        }
        const auto colon = line.find(':');
        const std::string_view name = colon == std::string_view::npos ? "" : TrimBlanks(line.substr(0, colon));
        // Covers both a line without a colon and one with nothing before it.
        if (name.empty()) {
            header.dropped.emplace_back(line);
            continue;
        }
        header.fields.push_back({EncodeFieldName(name), EncodeFieldValue(TrimBlanks(line.substr(colon + 1)))});
    }
    return header;
}

bool IsHostOwnedField(std::string_view name) {
    // Content-Length is absent from this list because SendResponseHeader handles it before asking
    // here.
    static constexpr std::array<std::string_view, 9> kOwned = {
        "Connection", "Keep-Alive", "Proxy-Connection", "Transfer-Encoding", "TE",
        "Trailer",    "Upgrade",    "Date",             "Server"};
    for (const auto owned : kOwned)
        if (IEquals(name, owned)) return true;
    return false;
}

}  // namespace qxbridge
