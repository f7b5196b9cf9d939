// SPDX-License-Identifier: Apache-2.0
#include "resumable/ietf_headers.h"

#include <gtest/gtest.h>

#include "kit/base64.h"

namespace qxl {
namespace {

TEST(IetfHeaders, InteropVersionsSpokenHere) {
    // Checks both ends of the accepted range, 3 and 8, against their neighbours 2 and 9. Blanks
    // around the number are dropped, but the rest has to be one plain integer: a list, a decimal
    // or a number too large for an int gives nullopt instead of a partly read value.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"3", 3}, {"8", 8}, {" 6 ", 6}, {"2", std::nullopt}, {"9", std::nullopt},
        {"10", std::nullopt}, {"-5", std::nullopt}, {"6.0", std::nullopt}, {"", std::nullopt},
        {"7, 8", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, version] : cases) EXPECT_EQ(AcceptedInterop(text), version) << '"' << text << '"';
}

TEST(IetfHeaders, CompletenessByVersion) {
    using F = std::optional<std::string_view>;
    // Interop 3 says it the other way round, in a field of its own.
    EXPECT_EQ(RequestCompletes(3, F("?0"), std::nullopt), true);
    // The second argument is the Upload-Incomplete field and the third Upload-Complete. Under
    // version 3, "?1" therefore means that more is to come, and the result is false.
    EXPECT_EQ(RequestCompletes(3, F("?1"), std::nullopt), false);
    // A field that belongs to the other versions counts as absent, so the answer is nullopt and
    // not a guess at true or false.
    EXPECT_EQ(RequestCompletes(3, std::nullopt, F("?1")), std::nullopt);
    for (int version : {4, 5, 6, 7, 8}) {
        EXPECT_EQ(RequestCompletes(version, std::nullopt, F("?1")), true);
        EXPECT_EQ(RequestCompletes(version, std::nullopt, F(" ?0")), false);
        EXPECT_EQ(RequestCompletes(version, F("?0"), std::nullopt), std::nullopt);
        // Just the two boolean forms are taken. Even a parameter after a valid "?1" makes the
        // field unusable.
        for (const char* bad : {"1", "true", "?2", "?1;a=b", ""})
            EXPECT_EQ(RequestCompletes(version, std::nullopt, F(bad)), std::nullopt) << bad;
    }
    EXPECT_STREQ(CompletenessOf(3, true).name, "Upload-Incomplete");
    // The same "?0" says complete here and not complete for version 8 below; name and value have
    // to be sent as a pair from one call.
    EXPECT_STREQ(CompletenessOf(3, true).value, "?0");
    EXPECT_STREQ(CompletenessOf(8, false).name, "Upload-Complete");
    EXPECT_STREQ(CompletenessOf(8, false).value, "?0");
}

TEST(IetfHeaders, UploadLimitByVersion) {
    const UploadLimits all{int64_t(999), 4096, int64_t(60)};
    // Version 5 gets an empty text even though each limit is set, so a caller has to be ready for
    // no field value at all.
    EXPECT_EQ(UploadLimitText(5, all), "");
    EXPECT_EQ(UploadLimitText(6, all), "max-size=999, max-append-size=4096, expires=60");
    // Versions 6 and 7 differ in the name of the lifetime member: expires=60 becomes max-age=60.
    EXPECT_EQ(UploadLimitText(7, all), "max-size=999, max-append-size=4096, max-age=60");
    // With no limit set the text is still not empty; min-size=0 takes the place of a real limit.
    EXPECT_EQ(UploadLimitText(8, UploadLimits{}), "min-size=0");
    // An append size of 0 means no limit and is left out, while a lifetime already past, -3, is
    // raised to 0.
    EXPECT_EQ(UploadLimitText(8, UploadLimits{std::nullopt, 0, int64_t(-3)}), "max-age=0");
}

TEST(IetfHeaders, Sha256MemberOfADigestField) {
    // 32 bytes is the length of a SHA-256 digest. The function returns these raw bytes, not their
    // base64 form.
    const std::string digest(32, '\x5a');
    const std::string b64 = qxkit::EncodeBase64(digest);
    EXPECT_EQ(Sha256MemberOf("sha-256=:" + b64 + ":"), digest);
    EXPECT_EQ(Sha256MemberOf("sha-512=:AAAA:, sha-256=:" + b64 + ":"), digest);
    EXPECT_EQ(Sha256MemberOf(" sha-256=:" + b64 + ":;p=1 "), digest);
    EXPECT_EQ(Sha256MemberOf("sha-512=:AAAA:"), std::nullopt);
    EXPECT_EQ(Sha256MemberOf("sha-256=" + b64), std::nullopt);                    // no byte sequence
    // Well-formed base64 is not enough: this decodes to 5 bytes, and a digest of the wrong length
    // is refused.
    EXPECT_EQ(Sha256MemberOf("sha-256=:" + qxkit::EncodeBase64("short") + ":"), std::nullopt);
    EXPECT_EQ(Sha256MemberOf("sha-256=:!!!:"), std::nullopt);
}

TEST(IetfHeaders, PartialUploadTypeAndProblemJson) {
    EXPECT_TRUE(IsPartialUpload("application/partial-upload"));
    EXPECT_TRUE(IsPartialUpload("Application/Partial-Upload; x=y"));
    EXPECT_FALSE(IsPartialUpload("application/offset+octet-stream"));
    // The media type is compared whole up to its parameters, so one extra letter is a different
    // type.
    EXPECT_FALSE(IsPartialUpload("application/partial-uploads"));
    EXPECT_EQ(ProblemJson("mismatching-upload-offset", "t", 5, 7),
              "{\"type\":\"https://iana.org/assignments/http-problem-types#mismatching-upload-offset\","
              "\"title\":\"t\",\"expected-offset\":5,\"provided-offset\":7}\n");
}

}  // namespace
}  // namespace qxl
