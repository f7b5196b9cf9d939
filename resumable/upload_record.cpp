// SPDX-License-Identifier: Apache-2.0
#include "resumable/upload_record.h"

#include <algorithm>
#include <charconv>

#include "kit/percent_encoding.h"

namespace qxl {
namespace {

// Converts an upload's record to and from a text of "key=value" lines under a fixed first line.
// RecordText writes the lines and ParseRecord reads the same keys back, so a new field needs a
// branch in both. Values are percent-encoded on the way out and decoded on the way in, which lets
// the reader split at raw newlines. Flags and other optional fields are written only when set, and
// a key that is absent leaves the field's default; state, length and offset must be present.
constexpr std::string_view kFirstLine = "quaxel-resumable 1";

// Every byte that could end a line or hide in one is written %XX.
std::string Encode(std::string_view text) {
    // The percent sign is encoded as well, or a value that already holds "%41" would be read back
    // as "A".
    return qxkit::PercentEncode(text, [](unsigned char c) { return c > 0x20 && c < 0x7F && c != '%'; });
}

std::optional<int64_t> Number(std::string_view text) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end check refuses "12x".
    // Empty text and numbers too large for int64_t set ec, and "-5" parses but fails the sign
    // check.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// These words go to disk, and StateNamed must accept each of them, or a saved record can no longer
// be read.
const char* StateName(UploadState state) {
    switch (state) {
        case UploadState::Open: return "open";
        case UploadState::Completing: return "completing";
        case UploadState::Done: return "done";
    }
    return "open";
}

std::optional<UploadState> StateNamed(std::string_view name) {
    if (name == "open") return UploadState::Open;
    if (name == "completing") return UploadState::Completing;
    if (name == "done") return UploadState::Done;
    return std::nullopt;
}

}  // namespace

std::string RecordText(const UploadRecord& r) {
    std::string text(kFirstLine);
    text += '\n';
    // Only the value is encoded. Keys are written as they are, so they must hold neither '=' nor a
    // newline.
    auto line = [&](const char* key, std::string_view value) {
        text += key;
        text += '=';
        text += Encode(value);
        text += '\n';
    };
    line("state", StateName(r.state));
    line("length", std::to_string(r.length));
    line("offset", std::to_string(r.offset));
    line("metadata", r.metadata);
    line("query", r.query);
    line("target", r.targetDirectory);
    line("upload_id", r.uploadId);
    line("user", r.user);
    line("client", r.client);
    if (r.lengthDeferred) line("deferred", "1");
    if (r.partial) line("concat", "partial");
    if (r.interop != 0) line("interop", std::to_string(r.interop));
    if (r.formBody) line("form", "1");
    if (!r.reprDigest.empty()) line("repr_digest", r.reprDigest);
    // Before Done there is no answer to keep. The result then reads back as its defaults, with
    // httpStatus 0.
    if (r.state == UploadState::Done) {
        line("http_status", std::to_string(r.result.httpStatus));
        line("code", r.result.code);
        line("message", r.result.message);
        line("result_upload_id", r.result.uploadId);
        line("stored_name", r.result.storedName);
        line("url", r.result.url);
        line("json", r.result.json);
    }
    return text;
}

std::optional<UploadRecord> ParseRecord(std::string_view text) {
    if (!text.starts_with(kFirstLine)) return std::nullopt;
    text.remove_prefix(kFirstLine.size());
    // The newline is checked apart from the first line's text, so that "quaxel-resumable 10" does
    // not pass for version 1.
    if (!text.starts_with('\n')) return std::nullopt;
    text.remove_prefix(1);
    UploadRecord r;
    bool haveState = false, haveLength = false, haveOffset = false;
    // The order of the lines does not matter here, and a key that comes twice keeps its last
    // value.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // a cut file
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // Encode leaves '=' as it is, so the split must be at the first one: "query=a=b" gives the
        // key "query" and the value "a=b".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, eq);
        std::optional<std::string> value = qxkit::PercentDecode(line.substr(eq + 1));
        if (!value) return std::nullopt;
        if (key == "state") {
            std::optional<UploadState> state = StateNamed(*value);
            if (!state) return std::nullopt;
            r.state = *state;
            haveState = true;
        } else if (key == "length" || key == "offset" || key == "http_status" || key == "interop") {
            std::optional<int64_t> n = Number(*value);
            if (!n) return std::nullopt;
            if (key == "length") {
                r.length = *n;
                haveLength = true;
            } else if (key == "offset") {
                r.offset = *n;
                haveOffset = true;
            } else if (key == "interop") {
                // Capped while still 64 bits wide, so that 5000000000 becomes 999 instead of being
                // mangled by the narrowing to int.
                r.interop = int(std::min<int64_t>(*n, 999));
            } else {
                r.result.httpStatus = int(std::min<int64_t>(*n, 999));
            }
        } else if (key == "metadata") {
            r.metadata = std::move(*value);
        } else if (key == "query") {
            r.query = std::move(*value);
        } else if (key == "target") {
            r.targetDirectory = std::move(*value);
        } else if (key == "upload_id") {
            r.uploadId = std::move(*value);
        } else if (key == "user") {
            r.user = std::move(*value);
        } else if (key == "client") {
            r.client = std::move(*value);
        } else if (key == "deferred") {
            // A flag with an unexpected value reads as false, while a bad number or state fails
            // the whole record.
            r.lengthDeferred = *value == "1";
        } else if (key == "concat") {
            r.partial = *value == "partial";
        } else if (key == "form") {
            r.formBody = *value == "1";
        } else if (key == "repr_digest") {
            r.reprDigest = std::move(*value);
        } else if (key == "code") {
            r.result.code = std::move(*value);
        } else if (key == "message") {
            r.result.message = std::move(*value);
        } else if (key == "result_upload_id") {
            r.result.uploadId = std::move(*value);
        } else if (key == "stored_name") {
            r.result.storedName = std::move(*value);
        } else if (key == "url") {
            r.result.url = std::move(*value);
        } else if (key == "json") {
            r.result.json = std::move(*value);
        }
    }
    // A text cut exactly at a line end gets through the loop, so the required keys are checked
    // here. An offset equal to the length is valid, as every byte is in; offset 101 of length 100
    // is not.
    if (!haveState || !haveLength || !haveOffset || r.offset > r.length) return std::nullopt;
    return r;
}

}  // namespace qxl
