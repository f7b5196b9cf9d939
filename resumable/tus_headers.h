// SPDX-License-Identifier: Apache-2.0
// Reading the request lines of the resumable-upload protocol (tus 1.0.0):
// pure functions over header texts, so that every rule has a table of cases.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxl {

inline constexpr std::string_view kTusVersion = "1.0.0";
inline constexpr const char* kTusExtensions =
    "creation,creation-with-upload,expiration,checksum,termination,concatenation,"
    "creation-defer-length";
inline constexpr std::string_view kOffsetStreamType = "application/offset+octet-stream";

enum class TusMethod { Options, Post, Head, Patch, Delete, Other };

// The request's method, or for a POST the one X-HTTP-Method-Override names
// in its place (for clients behind proxies that pass only GET and POST);
// names are compared without regard to case. The override counts on POST
// only: a front that lets GET or HEAD through, or forbids DELETE with its
// method rules, is not gone around.
TusMethod MethodOf(std::string_view method, std::optional<std::string_view> override);

// Upload-Length and Upload-Offset: decimal digits and nothing else (no
// sign, no blank inside), at most INT64_MAX; surrounding blanks are
// trimmed. nullopt otherwise.
std::optional<int64_t> ParseByteCount(std::string_view text);

// Content-Type of a piece: application/offset+octet-stream, without regard
// to case, parameters allowed.
bool IsOffsetStream(std::string_view contentType);

// Upload-Checksum: "<algorithm> <base64 digest>". The algorithm comes back
// lowercased and the digest decoded; nullopt when either is malformed.
struct ChecksumHeader {
    std::string algorithm;
    std::string digest;
};
std::optional<ChecksumHeader> ParseChecksumHeader(std::string_view text);

// Where under the mount a path info points: the collection ("/files" or
// "/files/"), one upload ("/files/<id>", the id as sent, unchecked), or
// somewhere else under "/files/" (a deeper path). "/files" is matched
// without regard to case, as the path-info commands are.
enum class TusTargetKind { Collection, Upload, Other };
struct TusTarget {
    TusTargetKind kind = TusTargetKind::Other;
    std::string id;
};
bool IsResumablePath(const char* pathInfo);
TusTarget TargetOf(std::string_view pathInfo);

// Upload-Concat: "partial", or "final;" and the partial uploads' URLs
// (absolute or paths) separated by blanks, each taken for the id after its
// last "/files/". nullopt for anything else, a final without parts, or more
// than kMaxConcatParts of them.
inline constexpr std::size_t kMaxConcatParts = 64;
struct ConcatHeader {
    bool final = false;
    std::vector<std::string> ids;  // final only, in order
};
std::optional<ConcatHeader> ParseConcatHeader(std::string_view text);

}  // namespace qxl
