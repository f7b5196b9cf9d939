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

TEST(Text, EscapeSpaces) {
    EXPECT_EQ(EscapeSpaces("hello world"), "hello%20world");
    EXPECT_EQ(EscapeSpaces("a b\r\nc d"), "a%20b");
    EXPECT_EQ(EscapeSpaces("x\ny"), "x");
    EXPECT_EQ(EscapeSpaces("&=%+\"\xE9"), "&=%+\"\xE9");  // nothing else is touched
    EXPECT_EQ(EscapeSpaces(std::string(2000, 'a')).size(), 1024u);
    EXPECT_EQ(EscapeSpaces(std::string(600, ' ')).size(), 1024u);
}

TEST(Text, DoubleBackslashes) {
    EXPECT_EQ(DoubleBackslashes(""), "");
    EXPECT_EQ(DoubleBackslashes("c:\\temp\\a"), "c:\\\\temp\\\\a");
    EXPECT_EQ(DoubleBackslashes("plain"), "plain");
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
