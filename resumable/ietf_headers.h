// SPDX-License-Identifier: Apache-2.0
// Reading and writing the fields of Resumable Uploads for HTTP (the IETF
// draft, interop versions 3 to 8): pure functions over header texts, so that
// every rule and every difference between versions has a table of cases.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qxl {

inline constexpr int kOldestInterop = 3;
inline constexpr int kNewestInterop = 8;

// Upload-Draft-Interop-Version: an Integer from kOldestInterop to
// kNewestInterop; nullopt for any other value (a 104 is then never sent).
std::optional<int> AcceptedInterop(std::string_view text);

// A Structured Field Boolean ("?1", "?0"), blanks around allowed.
std::optional<bool> ParseSfBoolean(std::string_view text);

// Whether the request says its content ends the representation: interop 3
// names it Upload-Incomplete (inverted), later versions Upload-Complete.
// nullopt when the field is missing or not a Boolean.
std::optional<bool> RequestCompletes(int interop, std::optional<std::string_view> incomplete,
                                     std::optional<std::string_view> complete);

// The response field that says whether an answer is the upload's end.
struct CompletenessField {
    const char* name;
    const char* value;
};
CompletenessField CompletenessOf(int interop, bool complete);

// Content-Type application/partial-upload, without regard to case,
// parameters allowed. From interop 6 on an append must carry it.
bool IsPartialUpload(std::string_view contentType);
inline bool AppendNeedsPartialUpload(int interop) { return interop >= 6; }
// From interop 6 on, a mismatching offset is told as RFC 9457 JSON.
inline bool HasProblemTypes(int interop) { return interop >= 6; }
// From interop 7 on, a 104 with Upload-Offset tells the client, while its
// content arrives, what it need never send again.
inline bool SendsProgress(int interop) { return interop >= 7; }

// The limits an upload is held to.
struct UploadLimits {
    std::optional<int64_t> maxSize;        // the largest representation
    uint64_t maxAppendSize = 0;            // one request's content; 0: none
    std::optional<int64_t> secondsLeft;    // until the upload expires
};

// Upload-Limit as interop names it: from 7 on "max-age", in 6 "expires";
// before 6 there is no such field (empty). With no limit at all,
// "min-size=0" (an OPTIONS answer must carry the field).
std::string UploadLimitText(int interop, const UploadLimits& limits);

// The sha-256 member of a Repr-Digest or Content-Digest Dictionary
// ("sha-256=:<base64>:"), decoded; nullopt when there is none or it is not
// a Byte Sequence of 32 bytes. Members of other algorithms are passed over.
std::optional<std::string> Sha256MemberOf(std::string_view dictionary);

// An RFC 9457 problem detail of the registry's type `name`
// (https://iana.org/assignments/http-problem-types#<name>), with the
// offsets of a mismatching-upload-offset when given.
std::string ProblemJson(std::string_view name, std::string_view title,
                        std::optional<int64_t> expected = std::nullopt,
                        std::optional<int64_t> provided = std::nullopt);
inline constexpr const char* kProblemJsonType = "application/problem+json";

}  // namespace qxl
