// SPDX-License-Identifier: Apache-2.0
#include "resumable/ietf_headers.h"

#include <charconv>

#include "common/text.h"
#include "kit/ascii.h"
#include "kit/base64.h"

namespace qxl {
namespace {

// Turns header texts into typed values and typed values back into header or JSON text, keeping no
// state between calls. The parsers trim blanks first and answer nullopt for a malformed text, so a
// caller cannot tell a malformed field from an absent one by the result. RequestCompletes,
// CompletenessOf and UploadLimitText take an interop number and hold the differences in field
// names and polarity between versions.
constexpr std::size_t kSha256Bytes = 32;
// A Structured Field Integer has at most 15 digits.
constexpr std::size_t kSfIntegerDigits = 15;

std::string_view Trimmed(std::string_view text) { return qxkit::TrimBlanks(text); }

}  // namespace

std::optional<int> AcceptedInterop(std::string_view text) {
    text = Trimmed(text);
    if (text.empty() || text.size() > kSfIntegerDigits) return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that is no digit, so the end check refuses "6;a=1". A
    // number that passes the length check but overflows int, such as 99999999999, is refused
    // through ec.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < kOldestInterop || value > kNewestInterop) return std::nullopt;
    return value;
}

std::optional<bool> ParseSfBoolean(std::string_view text) {
    text = Trimmed(text);
    if (text == "?1") return true;
    if (text == "?0") return false;
    return std::nullopt;
}

std::optional<bool> RequestCompletes(int interop, std::optional<std::string_view> incomplete,
                                     std::optional<std::string_view> complete) {
    // Only the field of the given version counts: with interop 3 an Upload-Complete is ignored,
    // and Upload-Incomplete: ?1 gives false.
    if (interop == 3) {
        if (!incomplete) return std::nullopt;
        const std::optional<bool> value = ParseSfBoolean(*incomplete);
        if (!value) return std::nullopt;
        return !*value;
    }
    if (!complete) return std::nullopt;
    return ParseSfBoolean(*complete);
}

CompletenessField CompletenessOf(int interop, bool complete) {
    if (interop == 3) return {"Upload-Incomplete", complete ? "?0" : "?1"};
    return {"Upload-Complete", complete ? "?1" : "?0"};
}

bool IsPartialUpload(std::string_view contentType) {
    const std::string_view type = Trimmed(contentType.substr(0, contentType.find(';')));
    return IEquals(type, "application/partial-upload");
}

std::string UploadLimitText(int interop, const UploadLimits& limits) {
    if (interop < 6) return {};
    std::string text;
    auto member = [&](const char* key, int64_t value) {
        if (!text.empty()) text += ", ";
        text += key;
        text += '=';
        text += std::to_string(value);
    };
    if (limits.maxSize) member("max-size", *limits.maxSize);
    if (limits.maxAppendSize > 0) member("max-append-size", int64_t(limits.maxAppendSize));
    // An upload already past its time is told 0, never a negative number: with maxSize 1000 and
    // secondsLeft -5, interop 7 gives "max-size=1000, max-age=0".
    if (limits.secondsLeft) member(interop >= 7 ? "max-age" : "expires", std::max<int64_t>(*limits.secondsLeft, 0));
    if (text.empty()) member("min-size", 0);
    return text;
}

std::optional<std::string> Sha256MemberOf(std::string_view dictionary) {
    while (!dictionary.empty()) {
        const std::size_t comma = dictionary.find(',');
        const std::string_view member = Trimmed(dictionary.substr(0, comma));
        // Moved on before the member is examined, since the continue below would otherwise loop on
        // the same member forever.
        dictionary = comma == std::string_view::npos ? std::string_view() : dictionary.substr(comma + 1);
        const std::size_t eq = member.find('=');
        if (eq == std::string_view::npos || Trimmed(member.substr(0, eq)) != "sha-256") continue;
        std::string_view value = Trimmed(member.substr(eq + 1));
        // Parameters of the member (";...") are not used.
        value = Trimmed(value.substr(0, value.find(';')));
        // The size check comes first: front() needs a character, and a lone ":" would make size()
        // - 2 wrap around below.
        if (value.size() < 2 || value.front() != ':' || value.back() != ':') return std::nullopt;
        std::optional<std::string> bytes = qxkit::DecodeBase64(value.substr(1, value.size() - 2));
        if (!bytes || bytes->size() != kSha256Bytes) return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

std::string ProblemJson(std::string_view name, std::string_view title, std::optional<int64_t> expected,
                        std::optional<int64_t> provided) {
    std::string json = "{\"type\":\"https://iana.org/assignments/http-problem-types#";
    json += name;
    json += "\",\"title\":\"";
    json += title;  // the callers' own fixed texts: nothing to escape
    json += '"';
    if (expected) json += ",\"expected-offset\":" + std::to_string(*expected);
    if (provided) json += ",\"provided-offset\":" + std::to_string(*provided);
    json += "}\n";
    return json;
}

}  // namespace qxl
