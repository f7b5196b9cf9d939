// SPDX-License-Identifier: Apache-2.0
#include "kit/ascii.h"

#include <gtest/gtest.h>

namespace qxkit {
namespace {

// Checks that control bytes come out as \x and two lowercase hex digits, so a CR LF inside a value
// cannot start a line of its own. The flag adds the double quote and the backslash to what is
// escaped, and EscapeForLog is held to escaping the quote as well.
TEST(Ascii, ControlsAndQuotesAsHex) {
    const struct {
        std::string_view text;
        bool quotes;
        std::string_view escaped;
    } cases[] = {
        {"plain /path?q=1", true, "plain /path?q=1"},
        {std::string_view("a\0b", 3), false, "a\\x00b"},
        {"line\r\nforged", false, "line\\x0d\\x0aforged"},
        {"del\x7f", false, "del\\x7f"},
        {"say \"hi\" \\", false, "say \"hi\" \\"},
        {"say \"hi\" \\", true, "say \\x22hi\\x22 \\x5c"},
        {"caf\xC3\xA9", true, "caf\xC3\xA9"},  // bytes above 0x7F stay
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.text, c.quotes), c.escaped) << c.text;
    EXPECT_EQ(EscapeForLog("\"\x1b"), "\\x22\\x1b");
}

}  // namespace
}  // namespace qxkit
