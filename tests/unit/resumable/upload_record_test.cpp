// SPDX-License-Identifier: Apache-2.0
#include "resumable/upload_record.h"

#include <gtest/gtest.h>

#include "resumable/upload_id.h"

namespace qxl {
namespace {

TEST(UploadRecord, ReadsBackWhatItWrote) {
    UploadRecord r;
    r.state = UploadState::Done;
    // Larger than 32 bits can hold, so a narrower number anywhere on the way would show.
    r.length = 5000000000;
    r.offset = 5000000000;
    r.metadata = "filename YS50eHQ=,note";
    // Carries a line break, "=" and "%", the characters the record itself uses for its lines, its
    // keys and its escapes.
    r.query = "s=!QXL_UPLOAD_STATUS&x=a%20b\r\n=%";
    r.targetDirectory = "/srv/up loads/\xc3\xa9";
    r.uploadId = "1181234567";
    r.interop = 8;
    r.reprDigest = "5a5a";
    r.result = {500,          "940", "Target file already exist",
                "1181234567", "",    "http://v/x?a=b&c=%41",
                "{\"a\":\n1}"};
    const std::string text = RecordText(r);
    // A raw carriage return would mean that the query went into the text unescaped and could break
    // a line in two.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::optional<UploadRecord> back = ParseRecord(text);
    ASSERT_TRUE(back);
    // Comparing the two texts covers whatever RecordText writes, but a field it left out would be
    // lost on both sides unnoticed. The checks below therefore look at single fields.
    EXPECT_EQ(RecordText(*back), text);
    EXPECT_EQ(back->query, r.query);
    EXPECT_EQ(back->result.json, r.result.json);
    EXPECT_EQ(back->result.httpStatus, 500);
    EXPECT_EQ(back->interop, 8);
    EXPECT_EQ(back->reprDigest, "5a5a");
}

TEST(UploadRecord, RefusesWhatIsNotWhole) {
    UploadRecord r;
    r.length = 10;
    r.offset = 4;
    const std::string text = RecordText(r);
    ASSERT_TRUE(ParseRecord(text));
    // A record cut anywhere before its last "offset=" must be refused. The second condition limits
    // the check to those cuts; a later cut is not judged here.
    for (std::size_t cut = 0; cut < text.size(); ++cut)
        EXPECT_FALSE(ParseRecord(text.substr(0, cut)) && cut < text.rfind("offset=")) << cut;
    EXPECT_FALSE(ParseRecord(text.substr(0, text.size() - 1)));  // the last line without its end
    // Each text has one thing wrong: the version, an offset of 2 beyond a length of 1, a negative
    // length, an unknown state, an escape that is not hexadecimal, and a missing offset.
    for (const char* bad : {"quaxel-resumable 2\nstate=open\nlength=1\noffset=0\n",
                            "quaxel-resumable 1\nstate=open\nlength=1\noffset=2\n",
                            "quaxel-resumable 1\nstate=open\nlength=-1\noffset=0\n",
                            "quaxel-resumable 1\nstate=half\nlength=1\noffset=0\n",
                            "quaxel-resumable 1\nstate=open\nlength=1\noffset=0\nquery=%G0\n",
                            "quaxel-resumable 1\nstate=open\nlength=1\nquery=a\n"})
        EXPECT_FALSE(ParseRecord(bad)) << bad;
    // An unknown key does not spoil the record, so one with additional fields can still be read.
    EXPECT_TRUE(ParseRecord("quaxel-resumable 1\nstate=open\nlength=1\noffset=0\nlater=kept\n"));
}

TEST(UploadId, NewIdsAreDistinctAndWellFormed) {
    const std::string a = NewUploadId().value();
    const std::string b = NewUploadId().value();
    EXPECT_NE(a, b);
    EXPECT_TRUE(IsUploadId(a));
    // Lengths 31 and 33 fail, as do 32 characters of the wrong kind: capitals, "g", path
    // characters and a final zero byte. The last is built with + so that the zero counts towards
    // the length.
    for (const std::string& bad :
         {std::string(), std::string(31, 'a'), std::string(33, 'a'), std::string(32, 'A'),
          std::string(32, 'g'), std::string(30, 'a') + "/.", std::string(30, '0') + "..",
          std::string(31, '0') + '\0'})
        EXPECT_FALSE(IsUploadId(bad)) << bad;
}

}  // namespace
}  // namespace qxl
