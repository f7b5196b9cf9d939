// SPDX-License-Identifier: Apache-2.0
#include "host/response_writer.h"

#include <gtest/gtest.h>

namespace qxhost {
namespace {

TEST(ResponseWriter, OneHundredContinueGoesOutOnlyBeforeTheAnswerAndWhenOffered) {
    struct Case {
        const char* name;
        bool offered;
        bool askedForBody;  // SendContinue before the answer
        bool continueSent;
        bool keepAlive;
    };
    const Case cases[] = {
        {"offered, body asked for", true, true, true, true},
        // Answered from the head: the client may still send its body or its
        // next request, so the connection ends.
        {"offered, answered first", true, false, false, false},
        {"not offered", false, true, false, true},
    };
    for (const auto& c : cases) {
        TextOutput out;
        ResponseWriter writer(out, 11, false, true);
        if (c.offered) writer.OfferContinue();
        if (c.askedForBody) {
            EXPECT_TRUE(writer.SendContinue()) << c.name;
            EXPECT_TRUE(writer.SendContinue()) << c.name;  // once only
        }
        EXPECT_TRUE(writer.SendSimple(404, "no\n")) << c.name;
        EXPECT_TRUE(writer.SendContinue()) << c.name;  // never after the answer
        const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
        EXPECT_EQ(out.text.starts_with(interim), c.continueSent) << c.name;
        EXPECT_EQ(out.text.find(interim, 1), std::string::npos) << c.name;
        EXPECT_EQ(out.text.find("HTTP/1.1 404 Not Found\r\n"), c.continueSent ? interim.size() : 0) << c.name;
        EXPECT_EQ(out.text.find("\r\nConnection: close\r\n") == std::string::npos, c.keepAlive) << c.name;
        EXPECT_EQ(writer.KeepAlive(), c.keepAlive) << c.name;
    }
}

}  // namespace
}  // namespace qxhost
