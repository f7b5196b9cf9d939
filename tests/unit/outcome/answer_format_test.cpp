// SPDX-License-Identifier: Apache-2.0
#include "outcome/answer_format.h"

#include <gtest/gtest.h>

namespace qxl {
namespace {

TEST(AnswerFormat, JsonOnlyWhenPreferredToHtml) {
    const std::pair<const char*, bool> cases[] = {
        // What scripts send.
        {"application/json", true},
        {"Application/JSON", true},
        {"application/json, text/plain, */*", true},             // axios
        {"application/json;q=0.9, text/html;q=0.5", true},
        {"text/html;q=0.1, application/*", true},
        {"application/json; charset=utf-8", true},
        // What browsers and plain clients send.
        {"", false},
        {"*/*", false},                                          // curl, fetch
        {"text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,*/*;q=0.8", false},
        {"text/html, application/json", false},                  // a tie stays with the page
        {"application/json;q=0.5, text/html", false},
        {"application/json;q=0", false},
        {"application/json;q=0.000", false},
        {"application/json;q=0, */*", false},                    // refused by name
        {"application/xml", false},
        {"application/jsonx, text/json", false},
        // Malformed quality: that range does not count.
        {"application/json;q=2", false},
        {"application/json;q=abc", false},
        {"application/json;q=0.5x, */*;q=0.1", false},
        {"application/json;q=0.5x, application/*;q=0.2", true},
        {"garbage, application/json", true},
        {",,;, application/json", true},
    };
    for (const auto& [accept, json] : cases) EXPECT_EQ(PrefersJson(accept), json) << accept;
}

}  // namespace
}  // namespace qxl
