// SPDX-License-Identifier: Apache-2.0
#include "common/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>

namespace qxl {
namespace {

using nlohmann::json;

// Checks the JSON text made by JsonQuote and JsonWriter, by exact comparison and by handing it to
// nlohmann's parser as an independent reader. JsonQuote turns arbitrary bytes into one quoted
// string, escaping or replacing what JSON cannot carry. JsonWriter's chained calls add to a single
// text, with commas and colons put in by the writer, and Text gives the result.
TEST(JsonQuote, EscapesWhatJsonRequires) {
    // U+2028 and U+2029 are escaped although JSON allows them raw, while other multi-byte
    // characters pass unchanged. The NUL case gives its length, 5, because a plain literal would
    // end at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain text/with slash", R"("plain text/with slash")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir\\f.txt", R"("C:\\dir\\f.txt")"},
        {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},  // DEL needs no escape
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84\""},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(JsonQuote(text), quoted) << text;
}

// Each byte that cannot be read as UTF-8 becomes one U+FFFD; good bytes
// around it are kept.
TEST(JsonQuote, ReplacesBytesThatAreNotUtf8) {
    const std::string r = "\xEF\xBF\xBD";
    // Replacement goes by byte, not by broken sequence: E2 82 begins a three-byte character, yet
    // gives two replacements before the x.
    const std::pair<std::string, std::string> cases[] = {
        {"\xE9t\xE9.txt", r + "t" + r + ".txt"},          // Latin-1
        {"\x80", r},                                        // lone continuation
        {"ab\xC3", "ab" + r},                               // cut at the end
        {"\xE2\x82x", r + r + "x"},                         // cut in the middle
        {"\xC0\x80", r + r},                                // overlong NUL
        {"\xE0\x80\xAF", r + r + r},                        // overlong '/'
        {"\xED\xA0\x80", r + r + r},                        // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},                // above U+10FFFF
        {"\xF5\xFF", r + r},
    };
    for (const auto& [text, replaced] : cases) EXPECT_EQ(JsonQuote(text), '"' + replaced + '"');
}

// Whatever the bytes, a strict parser reads the text back, and well-formed
// UTF-8 comes back unchanged.
TEST(JsonQuote, AnyBytesParse) {
    for (int c = 0; c < 256; ++c) {
        const std::string text(1, char(c));
        json value = json::parse(JsonQuote(text));
        // Bytes from 0x80 up are not UTF-8 on their own and come back replaced, so for them only
        // the parse is checked; json::parse throws on malformed text.
        if (c < 0x80) {
            EXPECT_EQ(value.get<std::string>(), text) << c;
        }
    }
    // The fixed seed gives the same texts on every run, so a failing round number can be
    // reproduced.
    std::mt19937 random(16);
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 40, '\0');
        for (char& c : text) c = char(random());
        ASSERT_TRUE(json::accept(JsonQuote(text))) << round;
    }
    const std::string utf8 = "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\"\\\x01";
    EXPECT_EQ(json::parse(JsonQuote(utf8)).get<std::string>(), utf8);
}

TEST(JsonWriter, NestsObjectsAndArrays) {
    JsonWriter out;
    // 4294967295 does not fit a signed 32-bit integer, so the size shows that the value is not
    // narrowed on its way.
    out.BeginObject()
        .Member("code", "200")
        .Member("size", int64_t{4294967295})
        .Key("neg").Number(-7)
        .Key("empty").BeginArray().EndArray()
        .Key("none").BeginObject().EndObject()
        .Key("list").BeginArray().String("a").Bool(true).Null()
            .BeginObject().Member("k", "v").EndObject().EndArray()
        .Key("flag").Bool(false)
        .EndObject();
    EXPECT_EQ(out.Text(),
              R"({"code":"200","size":4294967295,"neg":-7,"empty":[],"none":{},)"
              R"("list":["a",true,null,{"k":"v"}],"flag":false})");
    json value = json::parse(out.Text());
    EXPECT_EQ(value["list"][3]["k"], "v");
}

TEST(JsonWriter, CountsThatMayBeUnknown) {
    JsonWriter out;
    // An unknown count keeps its key and is written as null, distinct from a count of 0.
    out.BeginObject().CountOrNull("size", 5).CountOrNull("unknown", std::nullopt).EndObject();
    EXPECT_EQ(out.Text(), R"({"size":5,"unknown":null})");
}

}  // namespace
}  // namespace qxl
