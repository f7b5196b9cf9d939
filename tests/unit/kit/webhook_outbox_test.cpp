// SPDX-License-Identifier: Apache-2.0
#include "kit/webhook_outbox.h"

#include <gtest/gtest.h>

namespace qxkit {
namespace {

// Checks that events written as segment records read back, even from a segment cut short, and
// which ids are accepted. The path and the time are the same for each event built here, so the
// tests vary just the id and the body.
OutboxEvent EventOf(std::string id, std::string body) {
    return OutboxEvent{std::move(id), "/etc/quaxel/upload.ini", 1767556800, std::move(body)};
}

// A segment is records one after another; a process that dies while it
// appends leaves a record cut short, which ends the segment for readers.
TEST(WebhookOutbox, SegmentRecordsReadBackUpToOneCutShort) {
    // The line end inside this body means a reader cannot take a line end as the end of a record;
    // the empty body of the next event must still count as a record.
    const std::string a = SegmentRecord(EventOf("msg_a", "{\"x\":1}\nsecond line"));
    const std::string b = SegmentRecord(EventOf("msg_b", ""));
    const std::string c = SegmentRecord(EventOf("msg_c", "{}"));
    const std::string whole = a + b + c;
    // The last round has cut equal to the full size, so the whole segment is covered as well.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::vector<OutboxEvent> events = ParseSegment(std::string_view(whole).substr(0, cut));
        // A record counts once its last byte is there: with cut one short of a.size() + b.size(),
        // just the first is expected.
        const std::size_t expected = cut >= a.size() + b.size() + c.size() ? 3
                                     : cut >= a.size() + b.size()        ? 2
                                     : cut >= a.size()                   ? 1
                                                                         : 0;
        ASSERT_EQ(events.size(), expected);
        // The counter must agree with the parser at each cut.
        EXPECT_EQ(CountSegmentRecords(std::string_view(whole).substr(0, cut)), expected);
        if (expected > 0) EXPECT_EQ(events[0].body, "{\"x\":1}\nsecond line");
    }
    const std::vector<OutboxEvent> events = ParseSegment(whole);
    EXPECT_EQ(events[1].id, "msg_b");
    EXPECT_EQ(events[2].created, 1767556800);
}

TEST(WebhookOutbox, EventIdsStayInsideTheOutbox) {
    for (const char* id : {"msg_0123abcd", "auth-1"}) EXPECT_TRUE(IsEventId(id)) << id;
    for (const char* id : {"", ".hidden", "../x", "a/b", "msg x"}) EXPECT_FALSE(IsEventId(id)) << id;
}

}  // namespace
}  // namespace qxkit
