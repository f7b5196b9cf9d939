// SPDX-License-Identifier: Apache-2.0
#include "resumable/upload_metadata.h"

#include <gtest/gtest.h>

namespace qxl {
namespace {

// Checks how an Upload-Metadata header becomes a list of keys and decoded values, and how that
// list then yields a file name and a string of encoded fields. The helper prints the pairs as
// [key=value] in list order, so one comparison covers keys, values and order. A header is accepted
// or refused as a whole.
std::string Pairs(const std::vector<MetadataPair>& pairs) {
    std::string text;
    for (const MetadataPair& p : pairs) text += "[" + p.key + "=" + p.value + "]";
    return text;
}

TEST(UploadMetadata, Parses) {
    // Entries are separated by commas and may have blanks around them. A key without a value gets
    // an empty one, and base64 padding may be missing: "YS50eHQ" and "YS50eHQ=" both give "a.txt".
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"filename d29ybGRfZG9taW5hdGlvbl9wbGFuLnBkZg==", "[filename=world_domination_plan.pdf]"},
        {"filename YS50eHQ=,is_confidential", "[filename=a.txt][is_confidential=]"},
        {" filename YS50eHQ= , type dGV4dC9wbGFpbg== ", "[filename=a.txt][type=text/plain]"},
        {"relativePath,name YS50eHQ", "[relativePath=][name=a.txt]"},
    };
    for (const auto& [header, expected] : cases) {
        std::optional<std::vector<MetadataPair>> pairs = ParseUploadMetadata(header);
        ASSERT_TRUE(pairs) << header;
        EXPECT_EQ(Pairs(*pairs), expected) << header;
    }
}

TEST(UploadMetadata, Refuses) {
    // In order: a dot is not base64, three headers have an empty entry, a key occurs twice, two
    // keys hold a control or non-ASCII byte, and a value has a blank inside.
    for (const char* header :
         {"filename a.txt", "filename YS50eHQ=,", ",filename YS50eHQ=", "filename YS50eHQ=,,x",
          "a YQ==,a Yg==", "fil\x01name YQ==", "n\xc3\xa4me YQ==", "filename YS50 eHQ="})
        EXPECT_FALSE(ParseUploadMetadata(header)) << header;
}

TEST(UploadMetadata, FileNameAndFields) {
    std::vector<MetadataPair> pairs = *ParseUploadMetadata(
        "name dS50eHQ=,filetype dGV4dC9wbGFpbg==,filename YSBiLnR4dA==,note "
        "bGluZSAxDQpsaW5lIDImYz1k");
    // Points into the vector, so pairs must stay alive and unchanged while name is used.
    const MetadataPair* name = FileNamePair(pairs);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->value, "a b.txt");  // "filename" before "name"
    // The pair that served as the file name is left out, while the unused "name" stays. Line ends,
    // "&" and "=" inside a value are encoded, so that "2&c=d" cannot turn into a field of its own.
    EXPECT_EQ(MetadataFields(pairs, name),
              "name=u.txt&filetype=text/plain&note=line%201%0D%0Aline%202%26c%3Dd");
    EXPECT_EQ(FileNamePair(*ParseUploadMetadata("type YQ==")), nullptr);
    EXPECT_EQ(FileNamePair(*ParseUploadMetadata("name YQ=="))->value, "a");
}

TEST(UploadMetadata, FieldsStopWithinTheirWidth) {
    std::vector<MetadataPair> pairs;
    // A pair takes about 304 bytes, so a hundred come to some 30,000, well past the limit. 53
    // pairs make 16,154 bytes and a 54th would make 16,459, which explains the two bounds below.
    for (int i = 0; i < 100; ++i) pairs.push_back({"k" + std::to_string(i), std::string(300, 'v')});
    const std::string fields = MetadataFields(pairs, nullptr);
    EXPECT_LE(fields.size(), 16383u);
    EXPECT_GT(fields.size(), 16000u);
    EXPECT_EQ(fields.back(), 'v');  // whole pairs only
}

}  // namespace
}  // namespace qxl
