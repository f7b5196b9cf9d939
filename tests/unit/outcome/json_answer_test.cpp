// SPDX-License-Identifier: Apache-2.0
#include "outcome/json_answer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qxl {
namespace {

using nlohmann::json;

// Parses the JSON answer back and compares it by value, so key order and spacing do not matter
// while the order of files and fields does. The first test mixes a stored file, one that failed on
// disk and a refused one with two fields of the same name, which must both survive. The second
// covers an answer with no upload id and no parts.
TEST(JsonAnswer, ListsEveryPartAndField) {
    UploadParts parts;
    // The lone byte E9 is not valid UTF-8 and comes out as U+FFFD, while the pair C3 A9 is and
    // passes through.
    parts.files.push_back({"doc", "r\xE9sum\xC3\xA9 \"1\".pdf", "/srv/up/sub/upl7-cv.pdf", 1234,
                           std::string(64, 'a'), "200", "Successful upload"});
    // Without a size or digest, size is written as null but the sha256 key is left out.
    parts.files.push_back({"img", "big.png", "/srv/up/big.png", std::nullopt, "", "970",
                           "Write disk error"});
    // An empty stored path gives a null stored_name, not an empty string.
    parts.files.push_back({"exe", "tool.exe", "", std::nullopt, "", "975", "File extension rejected"});
    parts.fields.push_back({"comment", "two\r\nlines & \"quotes\""});
    parts.fields.push_back({"comment", ""});
    const json answer =
        json::parse(JsonAnswerText("975", "File extension rejected", std::string("-42"), parts));
    EXPECT_EQ(answer, json::parse(R"({
        "code": "975", "message": "File extension rejected", "upload_id": "-42",
        "files": [
          {"field": "doc", "client_name": "r\ufffdsum\u00e9 \"1\".pdf", "stored_name": "upl7-cv.pdf",
           "size": 1234, "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
           "code": "200", "message": "Successful upload"},
          {"field": "img", "client_name": "big.png", "stored_name": "big.png", "size": null,
           "code": "970", "message": "Write disk error"},
          {"field": "exe", "client_name": "tool.exe", "stored_name": null, "size": null,
           "code": "975", "message": "File extension rejected"}],
        "fields": [{"name": "comment", "value": "two\r\nlines & \"quotes\""},
                   {"name": "comment", "value": ""}]})"));
}

TEST(JsonAnswer, RefusalBeforeTheBodyHasNoIdAndNoParts) {
    const json answer = json::parse(JsonAnswerText("600", "Maxsize limit reached!", std::nullopt, {}));
    EXPECT_TRUE(answer["upload_id"].is_null());
    EXPECT_EQ(answer["files"], json::array());
    EXPECT_EQ(answer["fields"], json::array());
}

}  // namespace
}  // namespace qxl
