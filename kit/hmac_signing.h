// SPDX-License-Identifier: Apache-2.0
// HMAC-SHA256 signatures the site's backend can check: the Standard Webhooks
// convention for notices (webhook-signature: v1,<base64>) and the hex form
// that signs a redirect. On OpenSSL's libcrypto.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qxkit {

// The raw 32-byte HMAC-SHA256 of message under key.
std::string HmacSha256(std::string_view key, std::string_view message);

// The key bytes of a secret written the Standard Webhooks way: "whsec_"
// followed by Base64 of the key. nullopt when the text is not of that form.
std::optional<std::string> StandardWebhooksKey(std::string_view secret);
// Keys shorter than this are refused by the configuration check (the
// convention asks for 24 to 64 bytes).
inline constexpr std::size_t kShortestWebhookKey = 24;

// "v1,<base64 of HMAC-SHA256(key, id "." timestamp "." body)>".
std::string StandardWebhooksSignature(std::string_view key, std::string_view id, int64_t timestamp,
                                      std::string_view body);

}  // namespace qxkit
