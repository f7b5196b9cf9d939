// SPDX-License-Identifier: Apache-2.0
#include "common/base64.h"

#include <gtest/gtest.h>

namespace qxl {
namespace {

// Pins down DecodeBase64 from both sides: padding may be complete or left out entirely, but
// partial padding, blanks, line ends and the URL-style alphabet make it return an empty optional
// instead of a partial result.
TEST(Base64, DecodesWithAndWithoutPadding) {
    const std::pair<const char*, std::string> cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zg", "f"},
        {"Zm8=", "fo"},
        {"Zm8", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"AP8=", std::string("\0\xff", 2)},
        {"w6nDqA==", "\xc3\xa9\xc3\xa8"},  // UTF-8 "éè"
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& [text, bytes] : cases) {
        std::optional<std::string> decoded = DecodeBase64(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(*decoded, bytes) << text;
    }
}

TEST(Base64, RefusesWhatIsNotBase64) {
    // "Zh==" fails on its spare bits: h is 33, binary 100001, and its low four bits belong to no
    // byte yet are not zero.
    for (const char* text : {"Z", "Zm9vY", "Zg=", "Z===", "Zg==Zg==", "=Zg=", "Zm9v!", "Zm 9v",
                             "Zm9v\n", "-_8=", "Zh==", "Zm9=", "a.txt"})
        EXPECT_FALSE(DecodeBase64(text)) << text;
}

}  // namespace
}  // namespace qxl
