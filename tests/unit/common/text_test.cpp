// SPDX-License-Identifier: Apache-2.0
#include "common/text.h"

#include <gtest/gtest.h>

namespace qxl {
namespace {

TEST(Text, LeadingInt) {
    const std::pair<const char*, int32_t> cases[] = {
        {"0", 0},         {"1000", 1000},    {"-1", -1},     {"abc", 0},
        {"00", 0},        {"  42x", 42},     {"+7", 7},      {"", 0},
        {"12 34", 12},    {"-", 0},          {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},         {"2147483647", INT32_MAX},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(LeadingInt(text), value) << text;
    EXPECT_EQ(LeadingInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(LeadingInt64("99999999999999999999"), INT64_MAX);
    EXPECT_EQ(LeadingInt64("-5000000000"), -5000000000);
}

// What a standard query parser would read back must be exactly the value:
// nothing in it may end a parameter, start one, or begin a fragment.
TEST(Text, QueryEncode) {
    const std::pair<std::string, std::string> cases[] = {
        {"hello world", "hello%20world"},
        {"x&s=200#frag", "x%26s%3D200%23frag"},
        {"100%+1", "100%25%2B1"},
        {"a\r\nb", "a%0D%0Ab"},
        {"\"'<>;\\\x7F\xE9", "%22%27%3C%3E%3B%5C%7F%E9"},
        {std::string("n\0ul", 4), "n%00ul"},
        {"/tmp/up-1_x.~(a),b:c@d!e*", "/tmp/up-1_x.~(a),b:c@d!e*"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(QueryEncode(text), encoded) << text;
    // The limit never cuts an escape in two.
    EXPECT_EQ(QueryEncode(std::string(2000, 'a'), 1024).size(), 1024u);
    EXPECT_EQ(QueryEncode(std::string(600, ' '), 1024).size(), 1023u);
    EXPECT_EQ(QueryEncode("ab c", 4), "ab");
}

// Inside '...' or "..." of a javascript: URL, after the browser's
// percent-decoding, a value stays one string whatever it holds.
TEST(Text, ScriptStringEscape) {
    const std::pair<std::string, std::string> cases[] = {
        {"x');alert(document.cookie);('.txt", "x\\');alert(document.cookie);(\\'.txt"},
        {"say \"hi\"", "say%20\\\"hi\\\""},
        {"c:\\temp\\a", "c:\\\\temp\\\\a"},                // doubled, as always
        {"tail\\", "tail\\\\"},                           // a trailing backslash cannot eat the quote
        {"%27);alert(1)//", "%2527);alert(1)//"},         // no quote smuggled in by decoding
        {"a b\r\nc d", "a%20b"},                          // the text ends at its line end
        {"tab\there\x1B", "tab%09here%1B"},
        {"\xE9t\xE9", "\xE9t\xE9"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(ScriptStringEscape(text, 255, 1024), escaped) << text;
    // Cut only between whole pieces: never half a doubled backslash or an
    // escaped quote left at the end.
    EXPECT_EQ(ScriptStringEscape(std::string(254, 'a') + "\\", 255, 1024), std::string(254, 'a'));
    EXPECT_EQ(ScriptStringEscape("ab'", 255, 3), "ab");
    EXPECT_EQ(ScriptStringEscape(std::string(300, 'a'), 255, 1024).size(), 255u);
    EXPECT_EQ(ScriptStringEscape(std::string(600, ' '), 255, 1024).size(), 255u * 3);
}

TEST(Text, ControlBytesAreShownNotObeyed) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\x1B[2Jwiped", "\\x1B[2Jwiped"},
        {"bell\a", "bell\\x07"},
        {"a\r\nb", "a\\x0D\\x0Ab"},
        {std::string("nul\0!", 5), "nul\\x00!"},
        {"del\x7F \xC3\xA9", "del\\x7F \xC3\xA9"},
        // C1 controls: 8-bit bytes outside UTF-8, and U+0080-U+009F in UTF-8.
        {"csi\x9B" "2J", "csi\\x9B2J"},
        {"\x85next \x80\x9F", "\\x85next \\x80\\x9F"},
        {"utf-8 csi \xC2\x9B" "2J", "utf-8 csi \\xC2\\x9B2J"},
        {"cut \xE2\x82", "cut \xE2\\x82"},  // a continuation byte with no lead
        // Readable text stays byte for byte: UTF-8 (continuation bytes
        // 0x80-0x9F included), Latin-1, a lone lead byte.
        {"\xE2\x82\xAC \xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xC2\xA0",
         "\xE2\x82\xAC \xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xC2\xA0"},
        {"caf\xE9 \xC0", "caf\xE9 \xC0"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(EscapeControlBytes(text), shown);
        EXPECT_EQ(HasControlByte(text), text != shown);
    }
}

TEST(Text, CaseInsensitiveComparisonsAreAsciiOnly) {
    EXPECT_TRUE(IEquals("NONE", "none"));
    EXPECT_FALSE(IEquals("none ", "none"));
    EXPECT_FALSE(IEquals("\xC9", "\xE9"));
    EXPECT_TRUE(IStartsWith("JavaScript:alert(1)", "javascript:"));
    EXPECT_FALSE(IStartsWith(" javascript:", "javascript:"));
}

TEST(Text, CutToWidthCountsTheTerminator) {
    EXPECT_EQ(CutToWidth("abcdef", 4), "abc");
    EXPECT_EQ(CutToWidth("abc", 4), "abc");
    EXPECT_EQ(CutToWidth("abc", 0), "");
}

TEST(Text, HtmlEscape) {
    EXPECT_EQ(HtmlEscape("<script>\"a\"&'b'</script>"),
              "&lt;script&gt;&quot;a&quot;&amp;&#39;b&#39;&lt;/script&gt;");
}

TEST(Text, MakeUpperTouchesOnlyAsciiLetters) {
    std::string s = ".tar.gz-\xE9z";
    MakeUpper(s);
    EXPECT_EQ(s, ".TAR.GZ-\xE9Z");
}

}  // namespace
}  // namespace qxl
