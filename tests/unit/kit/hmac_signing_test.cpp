// SPDX-License-Identifier: Apache-2.0
#include "kit/hmac_signing.h"

#include <gtest/gtest.h>

#include "kit/ascii.h"

namespace qxkit {
namespace {

// RFC 4231, test case 2.
TEST(HmacSigning, Sha256OfAKnownVector) {
    // The MAC is compared as hex text: 32 bytes make 64 digits.
    EXPECT_EQ(LowerHex(HmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// The example of the Standard Webhooks convention's own documentation.
TEST(HmacSigning, StandardWebhooksSignatureOfTheConventionsExample) {
    const std::optional<std::string> key = StandardWebhooksKey("whsec_MfUB1a5RAKbbLzoQBX0NTYUYj5MlDvLh");
    ASSERT_TRUE(key);
    // The convention signs the id, the time in seconds and the body joined by dots, so the body
    // must be passed byte for byte; even the blank after the colon changes the signature.
    EXPECT_EQ(StandardWebhooksSignature(*key, "msg_p5jXN8AQM9LWM0D4loKWxJek", 1614265330,
                                        "{\"test\": 2432232314}"),
              "v1,g0hM9SsE+OTPJTGt/tmIKtSyZlE3uFJELVlNIOLJ1OE=");
}

// The prefix is required and matched by case, and what follows it must be base64. A prefix with
// nothing after it is refused too, so it cannot yield an empty key.
TEST(HmacSigning, SecretsNotInTheConventionsFormAreRefused) {
    for (const char* secret : {"", "whsec_", "MfUB1a5RAKbbLzoQBX0NTYUYj5MlDvLh", "whsec_not base64!",
                               "WHSEC_MfUB1a5RAKbbLzoQBX0NTYUYj5MlDvLh"})
        EXPECT_FALSE(StandardWebhooksKey(secret)) << secret;
}

}  // namespace
}  // namespace qxkit
