// SPDX-License-Identifier: Apache-2.0
#include "host/access_log.h"

#include <gtest/gtest.h>

#include <set>

namespace qxhost {
namespace {

// Compares whole access log lines with their expected text, so a change in a field's place or
// escaping shows. The formatting tests fill an AccessEntry by hand and pass the time as seconds
// since the epoch, which keeps the date fixed; the last test draws request ids instead.
TEST(AccessLog, CombinedFormatWithDurationIdAndExtensionText) {
    AccessEntry e;
    e.client = "203.0.113.9";
    e.method = "POST";
    e.target = "/upload?a=1";
    e.status = 302;
    // Zero bytes are shown as a dash after the status, not as 0.
    e.bodyBytes = 0;
    e.userAgent = "curl/8";
    e.duration = std::chrono::milliseconds(1234);
    e.id = "0a1b2c3d-7";
    e.extensionData = "stored 2";
    EXPECT_EQ(FormatAccessLine(e, 0),
              "203.0.113.9 - - [01/Jan/1970:00:00:00 +0000] \"POST /upload?a=1 HTTP/1.1\" 302 - "
              "\"-\" \"curl/8\" 1234ms 0a1b2c3d-7 \"stored 2\"");
}

TEST(AccessLog, ClientTextCannotForgeALine) {
    AccessEntry e;
    e.client = "10.0.0.1";
    e.method = "GET";
    e.target = "/x\"y";
    // Major times ten plus minor: 10 is printed as HTTP/1.0.
    e.version = 10;
    e.status = 200;
    e.bodyBytes = 512;
    e.referer = "a\r\nb";
    e.userAgent = "\"quoted\" \\";
    e.extensionData = "\x01";
    // 86400 seconds is one day, hence 02/Jan/1970.
    const std::string line = FormatAccessLine(e, 86400);
    EXPECT_EQ(line,
              "10.0.0.1 - - [02/Jan/1970:00:00:00 +0000] \"GET /x\\x22y HTTP/1.0\" 200 512 "
              "\"a\\x0d\\x0ab\" \"\\x22quoted\\x22 \\x5c\" 0ms - \"\\x01\"");
}

TEST(AccessLog, UserFieldShowsTheSignedInUserAndCannotShiftFields) {
    AccessEntry e;
    e.client = "203.0.113.9";
    e.method = "POST";
    e.target = "/upload";
    e.status = 302;
    const std::pair<const char*, const char*> cases[] = {
        {"", "-"},
        {"anna", "anna"},
        {"anna maria", "anna\\x20maria"},
        {"x\" 200 -\n", "x\\x22\\x20200\\x20-\\x0a"},
    };
    for (const auto& [user, shown] : cases) {
        e.user = user;
        // The user field stands without quotes, so a space in it must be escaped as \x20, while
        // the quoted user agent above keeps its spaces.
        EXPECT_TRUE(FormatAccessLine(e, 0).starts_with(std::string("203.0.113.9 - ") + shown + " [01/Jan"))
            << user;
    }
}

TEST(AccessLog, RequestIdsAreUnique) {
    RequestIds ids;
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(ids.Next()).second);
    EXPECT_NE(RequestIds().Next(), RequestIds().Next());  // another run, another prefix
}

}  // namespace
}  // namespace qxhost
