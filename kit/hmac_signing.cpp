// SPDX-License-Identifier: Apache-2.0
#include "kit/hmac_signing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "kit/base64.h"

namespace qxkit {

// Computes HMAC-SHA256 and builds Standard Webhooks signatures on it. StandardWebhooksKey turns
// the written secret into the raw key bytes that StandardWebhooksSignature expects, not the
// "whsec_" text itself.
std::string HmacSha256(std::string_view key, std::string_view message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer.
    static const unsigned char kNoKey = 0;
    const void* keyBytes = key.empty() ? &kNoKey : static_cast<const void*>(key.data());
    if (HMAC(EVP_sha256(), keyBytes, int(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
             &length) == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::optional<std::string> StandardWebhooksKey(std::string_view secret) {
    constexpr std::string_view kPrefix = "whsec_";
    if (secret.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    std::optional<std::string> key = DecodeBase64(secret.substr(kPrefix.size()));
    // A secret that decodes to no bytes is refused like a malformed one.
    if (!key || key->empty()) return std::nullopt;
    return key;
}

std::string StandardWebhooksSignature(std::string_view key, std::string_view id, int64_t timestamp,
                                      std::string_view body) {
    std::string signed_;
    // The 24 covers the two dots and the longest int64_t, 20 characters with its sign.
    signed_.reserve(id.size() + body.size() + 24);
    // Id "m1", timestamp 5 and body "{}" are signed as "m1.5.{}".
    signed_.append(id).append(".").append(std::to_string(timestamp)).append(".").append(body);
    return "v1," + EncodeBase64(HmacSha256(key, signed_));
}

}  // namespace qxkit
