// SPDX-License-Identifier: Apache-2.0
#include "resumable/tus_headers.h"

#include <charconv>

#include "common/text.h"
#include "kit/ascii.h"
#include "kit/base64.h"

namespace qxl {
namespace {

// Turns the raw method, header texts and path info of a resumable-upload request into typed
// values. Malformed or unknown input shows only in the return value, as nullopt, Other or false,
// so the caller chooses the answer. The path functions share this prefix: IsResumablePath tells
// whether a path belongs here at all, and TargetOf then sorts it and cuts out the id.
constexpr std::string_view kCollection = "/files";

}  // namespace

TusMethod MethodOf(std::string_view method, std::optional<std::string_view> override) {
    // An override that is present but blank still replaces POST, and so ends as Other.
    const std::string_view name =
        override && IEquals(method, "POST") ? qxkit::TrimBlanks(*override) : method;
    if (IEquals(name, "OPTIONS")) return TusMethod::Options;
    if (IEquals(name, "POST")) return TusMethod::Post;
    if (IEquals(name, "HEAD")) return TusMethod::Head;
    if (IEquals(name, "PATCH")) return TusMethod::Patch;
    if (IEquals(name, "DELETE")) return TusMethod::Delete;
    return TusMethod::Other;
}

std::optional<int64_t> ParseByteCount(std::string_view text) {
    text = qxkit::TrimBlanks(text);
    // from_chars would read "-5" as a negative count, so the first character must be a digit.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit: "12x" parses as 12 with end short
    // of the text's end, and is refused here. A value above INT64_MAX sets ec.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool IsOffsetStream(std::string_view contentType) {
    const std::string_view type = qxkit::TrimBlanks(contentType.substr(0, contentType.find(';')));
    return IEquals(type, kOffsetStreamType);
}

std::optional<ChecksumHeader> ParseChecksumHeader(std::string_view text) {
    text = qxkit::TrimBlanks(text);
    const std::size_t blank = text.find(' ');
    if (blank == 0 || blank == std::string_view::npos) return std::nullopt;
    ChecksumHeader header;
    header.algorithm = std::string(text.substr(0, blank));
    for (char& c : header.algorithm) c = qxkit::ToLowerAscii(c);
    std::optional<std::string> digest = qxkit::DecodeBase64(qxkit::TrimBlanks(text.substr(blank + 1)));
    if (!digest || digest->empty()) return std::nullopt;
    header.digest = std::move(*digest);
    return header;
}

std::optional<ConcatHeader> ParseConcatHeader(std::string_view text) {
    text = qxkit::TrimBlanks(text);
    ConcatHeader header;
    if (text == "partial") return header;
    constexpr std::string_view kFinal = "final;";
    if (!text.starts_with(kFinal)) return std::nullopt;
    header.final = true;
    std::string_view rest = text.substr(kFinal.size());
    constexpr std::string_view kFiles = "/files/";
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        // The last URL has no blank after it; min turns npos into the remaining length.
        const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
        const std::string_view url = rest.substr(0, end);
        rest.remove_prefix(end);
        // The last match counts, so "/files/a/files/b" gives "b".
        const std::size_t at = url.rfind(kFiles);
        // Tested before adding: 64 parts pass, and a 65th refuses the whole header.
        if (at == std::string_view::npos || header.ids.size() == kMaxConcatParts) return std::nullopt;
        header.ids.emplace_back(url.substr(at + kFiles.size()));
    }
    if (header.ids.empty()) return std::nullopt;
    return header;
}

bool IsResumablePath(const char* pathInfo) {
    if (pathInfo == nullptr) return false;
    const std::string_view path(pathInfo);
    // The character after the prefix keeps "/filesystem" out; the size test first keeps the index
    // inside the path.
    return IStartsWith(path, kCollection) &&
           (path.size() == kCollection.size() || path[kCollection.size()] == '/');
}

TusTarget TargetOf(std::string_view pathInfo) {
    TusTarget target;
    if (!IStartsWith(pathInfo, kCollection)) return target;
    std::string_view rest = pathInfo.substr(kCollection.size());
    if (rest.empty() || rest == "/") {
        target.kind = TusTargetKind::Collection;
        return target;
    }
    if (rest.front() != '/') return target;
    rest.remove_prefix(1);
    // A trailing slash counts as deeper too: "/files/ab/" stays Other, with no id.
    if (rest.find('/') != std::string_view::npos) return target;
    target.kind = TusTargetKind::Upload;
    target.id = std::string(rest);
    return target;
}

}  // namespace qxl
