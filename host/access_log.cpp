// SPDX-License-Identifier: Apache-2.0
#include "host/access_log.h"

#include <cstdio>
#include <random>

namespace qxhost {
namespace {

// Builds one access log line from an AccessEntry, field by field from left to right, and makes ids
// from a per-object prefix and a counter. Empty fields become "-" in the quoted, the unquoted and
// the bare form alike, so the number of fields stays the same.
std::string Quoted(std::string_view text) {
    return "\"" + (text.empty() ? std::string("-") : EscapeForLog(text)) + "\"";
}

// A field outside quotes: a blank in it would shift the fields after it.
std::string Unquoted(std::string_view text) {
    if (text.empty()) return "-";
    std::string out;
    // The blank is replaced after escaping, so the backslash added here is not escaped again: "a
    // b" becomes a\x20b.
    for (const char c : EscapeForLog(text)) out += c == ' ' ? std::string("\\x20") : std::string(1, c);
    return out;
}

}  // namespace

std::string FormatAccessLine(const AccessEntry& e, std::time_t when) {
    std::tm utc{};
    // UTC, because the stamp's format below carries a literal +0000.
    gmtime_r(&when, &utc);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "[%d/%b/%Y:%H:%M:%S +0000]", &utc);
    std::string line = EscapeForLog(e.client.empty() ? "-" : e.client);
    line += " - " + Unquoted(e.user) + " ";
    line += stamp;
    line += " \"" + EscapeForLog(e.method) + " " + EscapeForLog(e.target) +
            (e.version == 10 ? " HTTP/1.0\" " : " HTTP/1.1\" ");
    line += std::to_string(e.status) + " ";
    line += e.bodyBytes == 0 ? std::string("-") : std::to_string(e.bodyBytes);
    line += " " + Quoted(e.referer) + " " + Quoted(e.userAgent);
    line += " " + std::to_string(e.duration.count()) + "ms ";
    line += e.id.empty() ? std::string("-") : EscapeForLog(e.id);
    line += " " + Quoted(e.extensionData);
    return line;
}

RequestIds::RequestIds() {
    std::random_device random;
    char text[16];
    // Eight hex digits and the terminator take 9 of the 16 bytes.
    std::snprintf(text, sizeof text, "%08x", unsigned(random()));
    prefix_ = text;
}

std::string RequestIds::Next() { return prefix_ + "-" + std::to_string(next_++); }

}  // namespace qxhost
