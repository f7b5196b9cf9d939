// SPDX-License-Identifier: Apache-2.0
#include "pages/status_page.h"

#include <gtest/gtest.h>

namespace qxl {
namespace {

// Checks the pieces of the upload status page one by one and then the finished list of page lines.
// The percentage, the title and the host used in the file name are tested as plain functions. The
// last test feeds settings from PageSettings into StatusPageLines, once during an upload and once
// at its end.
TEST(StatusPage, UploadPercentNeverWraps) {
    EXPECT_EQ(UploadPercent(200, 100), 50);
    EXPECT_EQ(UploadPercent(3, 1), 33);
    EXPECT_EQ(UploadPercent(3, 3), 100);
    EXPECT_EQ(UploadPercent(100000000, 50000000), 50);
    EXPECT_EQ(UploadPercent(4294967295u, 4294967295u), 100);
}

TEST(StatusPage, TitleIsAFormatOnlyForOneIntegerConversion) {
    const std::pair<const char*, const char*> cases[] = {
        {"Quaxel Status %d", "Quaxel Status 40"},
        {"%3d%% done", " 40% done"},
        {"Plain title", "Plain title"},
        {"%s", "%s"},                 // not an integer conversion
        {"%d %d", "%d %d"},           // two conversions
        {"%n", "%n"},
        {"%ld", "%ld"},
        {"%*d", "%*d"},
        {"%x", "28"},
        {"100%", "100%"},             // a lone % at the end
    };
    // A title that is not a format with exactly one plain integer conversion is shown unchanged,
    // so the percentage is never paired with a conversion such as %s or %n.
    for (const auto& [title, shown] : cases) EXPECT_EQ(FormatPageTitle(title, 40), shown) << title;
}

TEST(StatusPage, FileHostIsSafeForAFileName) {
    EXPECT_EQ(StatusFileHost(std::string("10.1.2.3")), "10.1.2.3");
    EXPECT_EQ(StatusFileHost(std::string("::1")), "::1");
    // Slashes, backslashes and blanks become underscores while dots and colons stay, so the result
    // cannot name another folder.
    EXPECT_EQ(StatusFileHost(std::string("../../etc/x")), ".._.._etc_x");
    EXPECT_EQ(StatusFileHost(std::string("a b\\c")), "a_b_c");
    EXPECT_EQ(StatusFileHost(std::nullopt), "unknown");
}

Settings PageSettings() {
    Settings s;
    s.PageRefreshRate = "5";
    s.PageTitle = "Quaxel Status %d";
    s.PageBgcolor = "00B7B7";
    s.PageHeaderText = "HEAD<P>";
    s.PageBottomText = "BOTTOM";
    s.TableBorder = "0";
    s.TableCaption = "Upload Status";
    s.TablePercentCaption = "Percent:";
    s.TableReceiveCaption = "Receive:";
    return s;
}

TEST(StatusPage, LinesBelowAndAtHundredPercent) {
    StatusLocation where{"10.1.2.3", "/d/z10.1.2.3.html", "/quaxel/z10.1.2.3.html"};
    auto lines = StatusPageLines(PageSettings(), where, 40, 1000, 400);
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0], "<META HTTP-EQUIV=REFRESH CONTENT=\"5; URL=/quaxel/z10.1.2.3.html\">\n");
    // The title text and its closing tag are separate entries, hence the joined comparison.
    EXPECT_EQ(lines[4] + lines[5], "Quaxel Status 40%</TITLE>\n");
    EXPECT_EQ(lines[13], "<TD>Percent:</TD><TD>40%</TD>\n");
    EXPECT_EQ(lines[16], "<TD>Receive:</TD><TD>400 of 1000</TD>\n");

    // At 100 percent the refresh line is gone, so the list has 23 entries instead of 24 and later
    // indexes move down by one: the percent row goes from 13 to 12. The sizes exceed the signed
    // 32-bit range and must still print in full.
    lines = StatusPageLines(PageSettings(), where, 100, 4000000000u, 4000000000u);
    ASSERT_EQ(lines.size(), 23u);
    EXPECT_EQ(lines[0], "<HTML>\n");
    EXPECT_EQ(lines[12], "<TD>Percent:</TD><TD>Done!</TD>\n");
    EXPECT_EQ(lines[15], "<TD>Receive:</TD><TD>4000000000 bytes received.</TD>\n");
}

}  // namespace
}  // namespace qxl
