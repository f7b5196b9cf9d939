// SPDX-License-Identifier: Apache-2.0
#include "actions/authorize.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>

#include "common/json_writer.h"
#include "common/text.h"
#include "kit/ascii.h"
#include "kit/extension_environment.h"
#include "kit/hmac_signing.h"
#include "kit/http_post.h"
#include "platform/random_bytes.h"

namespace qxl {
namespace {

// A header named in [Authorize] Headers as the host gives it: under the
// credential prefix, HTTP_ and the name in capitals, '-' as '_'.
std::string VariableOf(std::string_view header) {
    std::string name = std::string(qxkit::kCredentialVariablePrefix) + "HTTP_";
    // "X-Site-Token" becomes the prefix followed by "HTTP_X_SITE_TOKEN".
    for (char c : header) name += c == '-' ? '_' : qxkit::ToUpperAscii(c);
    return name;
}

// Writes the value for a key already written with Key, so a missing value still leaves a complete
// JSON member.
void NullOr(JsonWriter& out, const std::optional<std::string>& value) {
    if (value) {
        out.String(*value);
    } else {
        out.Null();
    }
}

}  // namespace

// AuthorizeUpload does not test for an empty Url itself, so this has to be asked before calling
// it.
bool AuthorizeOn(const Request& req) { return !req.policy().authorizeUrl.empty(); }

std::string AuthorizationRequestBody(const Request& req, std::string_view source,
                                     std::optional<uint64_t> length, const std::string* fileName) {
    JsonWriter out;
    out.BeginObject();
    out.Member("method", req.Variable("REQUEST_METHOD").value_or(""));
    // The two parts are joined without a separator: "/up.dll" and "/a/b" give "/up.dll/a/b".
    std::string path = req.Variable("SCRIPT_NAME").value_or("");
    path += req.Variable("PATH_INFO").value_or("");
    out.Member("path", path);
    out.Member("query", req.Variable("QUERY_STRING").value_or(""));
    out.Member("client_address", req.Variable("REMOTE_ADDR").value_or(""));
    out.Key("user");
    std::optional<std::string> user = req.Variable("REMOTE_USER");
    // An empty REMOTE_USER counts as nobody signed in and is sent as null, not as "".
    NullOr(out, user && !user->empty() ? user : std::nullopt);
    out.Key("headers").BeginObject();
    for (const std::string& header : req.policy().authorizeHeaders) {
        // A header without a value is left out of the object; one that has a value appears under
        // its configured spelling, not its variable name.
        if (std::optional<std::string> value = req.Variable(VariableOf(header).c_str()))
            out.Member(header, *value);
    }
    out.EndObject();
    out.Key("length");
    // An announced length of 0 is sent as the number 0, so the site can tell an empty body from an
    // unknown length.
    if (length) {
        out.Number(int64_t(*length));
    } else {
        out.Null();
    }
    if (fileName != nullptr) out.Member("file_name", *fileName);
    out.Member("source", source);
    out.EndObject();
    return out.Text();
}

Authorization AuthorizeUpload(const Request& req, std::string_view source, std::optional<uint64_t> length,
                              const std::string* fileName) {
    Authorization result;
    const std::string& url = req.policy().authorizeUrl;
    // Built once, because the signature is computed over these exact bytes: the text that is
    // signed must be the text that is posted.
    const std::string body = AuthorizationRequestBody(req, source, length, fileName);
    // Read once, so that the timestamp header and the signed timestamp cannot differ by a second.
    const int64_t now = int64_t(std::time(nullptr));
    const std::string id = "auth_" + qxkit::LowerHex(platform::RandomBytes(16).value_or(std::string(16, '\0')));
    std::vector<qxkit::HeaderField> headers{{"webhook-id", id},
                                            {"webhook-timestamp", std::to_string(now)}};
    if (auto key = qxkit::StandardWebhooksKey(req.policy().authorizeSecret))
        headers.push_back(
            {"webhook-signature", qxkit::StandardWebhooksSignature(*key, id, now, body)});
    const std::chrono::seconds timeout = req.policy().authorizeTimeout;

    // One client per thread: its connection to the site is kept for the next upload.
    thread_local qxkit::HttpPoster poster;
    const qxkit::PostResult answer = poster.Post(url, headers, body, timeout, true);
    if (answer.Delivered()) {
        // With exceptions switched off, malformed JSON gives a discarded value that is not an
        // object, and so ends up with the unusable answers below.
        const nlohmann::json parsed = nlohmann::json::parse(answer.body, nullptr, false);
        // Only a real boolean decides: {"allow":"true"} or {"allow":1} counts as no answer. The
        // type is checked first because get<bool>() throws on another type.
        if (parsed.is_object() && parsed.contains("allow") && parsed["allow"].is_boolean()) {
            if (parsed["allow"].get<bool>()) return result;
            result.verdict = AuthorizeVerdict::Refused;
            // A message that is not a string is ignored, and the refusal stands with an empty
            // message.
            if (parsed.contains("message") && parsed["message"].is_string())
                result.message = parsed["message"].get<std::string>();
            return result;
        }
        result.why = "the answer is not {\"allow\":true|false}";
    } else {
        result.why = answer.error;
    }
    // Reached only without a usable decision, so FailOpen cannot overturn a refusal. The reason in
    // why stays set even when the verdict becomes Allowed.
    result.verdict = req.policy().authorizeFailOpen ? AuthorizeVerdict::Allowed : AuthorizeVerdict::NoAnswer;
    return result;
}

}  // namespace qxl
