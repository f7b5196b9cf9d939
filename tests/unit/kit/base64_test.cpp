// SPDX-License-Identifier: Apache-2.0
#include "kit/base64.h"

#include <gtest/gtest.h>

namespace qxl {
namespace {

// Checks the codec in both directions: decoding takes padded and unpadded text, encoding writes
// the padding, and text that is not base64 gives an empty optional rather than partial bytes.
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
        std::optional<std::string> decoded = qxkit::DecodeBase64(text);
        // Stops the test here, since the next line dereferences the optional.
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(*decoded, bytes) << text;
    }
}

// Every decoded case encodes back to its padded spelling.
TEST(Base64, EncodesWithPadding) {
    const std::pair<std::string, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff", 2), "AP8="}, {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(qxkit::EncodeBase64(bytes), text);
        EXPECT_EQ(qxkit::DecodeBase64(text), bytes);
    }
}

// Leftover bits must be zero, so that a byte string has one padded spelling. In "Zh==" the h is
// 33, or 100001; its top two bits finish the byte and the remaining 0001 is refused, while g,
// 100000, passes.
TEST(Base64, RefusesWhatIsNotBase64) {
    for (const char* text : {"Z", "Zm9vY", "Zg=", "Z===", "Zg==Zg==", "=Zg=", "Zm9v!", "Zm 9v",
                             "Zm9v\n", "-_8=", "Zh==", "Zm9=", "a.txt"})
        EXPECT_FALSE(qxkit::DecodeBase64(text)) << text;
}

}  // namespace
}  // namespace qxl
