// SPDX-License-Identifier: Apache-2.0
#include "kit/http_fields.h"

#include <gtest/gtest.h>

namespace qxkit {
namespace {

TEST(HttpDate, ImfFixdate) {
    const struct {
        std::time_t moment;
        const char* text;
    } cases[] = {
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},   // a leap day
        {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},  // the last second of a year
    };
    for (const auto& c : cases) EXPECT_EQ(HttpDate(c.moment), c.text) << c.moment;
}

}  // namespace
}  // namespace qxkit
