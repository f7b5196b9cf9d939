#include "intake/admission.h"

#include <gtest/gtest.h>

namespace qxl {
namespace {

TEST(Maxsize, VerdictTable) {
    struct Case {
        int32_t limit;
        uint32_t length;
        int32_t verdict;
    } cases[] = {
        {0, 0xFFFFFFFFu, 0},             // no limit
        {1000, 999, 0},
        {1000, 1000, 1000},              // refused at equality
        {1000, 1001, 1000},
        {-1, 0, -1},                     // a negative limit refuses everything
        {-1, 5, -1},
        {1000, 0x80000000u, 1000},       // 2 GiB is not a negative number
        {1000, 0xFFFFFFFFu, 1000},
        {INT32_MAX, 0x80000000u, INT32_MAX},
        {INT32_MAX, 0x7FFFFFFEu, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaxsizeVerdict(c.limit, c.length), c.verdict) << c.limit << " vs " << c.length;
}

TEST(UploadId, FixedClockCases) {
    EXPECT_EQ(UploadIdAt(900000000, 0), 1515098112);
    EXPECT_EQ(UploadIdAt(900000000, 1), 1515098113);
    EXPECT_EQ(UploadIdAt(900000000, 16), 1515098112);  // the 17th repeats
    EXPECT_EQ(UploadIdAt(900000000, 15), 1515098127);
    // Always ten digits between 2^30 and 2^31 - 1.
    for (uint32_t t : {0u, 1u, 0x03FFFFFFu, 0x07FFFFFFu, 0xFFFFFFFFu}) {
        int32_t id = UploadIdAt(t, 15);
        EXPECT_GE(id, 1073741824);
        EXPECT_LE(id, 2147483647);
    }
}

}  // namespace
}  // namespace qxl
