// SPDX-License-Identifier: Apache-2.0
#include "log/log_time.h"

#include <gtest/gtest.h>

#include "log/request_log.h"

namespace qxl {
namespace {

// Builds calendar times by hand and checks the stamp and AM or PM label made from them, then the
// trace and access lines built on that stamp. The times are fixed, so no result depends on the
// machine's clock or time zone. The hours sit where a twelve-hour clock turns: 0 shows as 12 AM,
// 12 as 12 PM and 13 as 01 PM.
std::tm At(int wday, int mon, int mday, int hour, int min, int sec) {
    std::tm t{};
    // Taken as given and not checked against the date, so the stamp shows whatever weekday the
    // case passes in.
    t.tm_wday = wday;
    t.tm_mon = mon;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    t.tm_year = 120;
    return t;
}

TEST(LogTime, TwelveHourClockAndLabel) {
    struct Case {
        std::tm time;
        const char* stamp;
        const char* label;
    } cases[] = {
        {At(4, 7, 6, 0, 30, 15), "Thu Aug 06 12:30:15", "AM"},
        {At(4, 7, 6, 11, 59, 59), "Thu Aug 06 11:59:59", "AM"},
        {At(4, 7, 6, 12, 0, 0), "Thu Aug 06 12:00:00", "PM"},
        {At(4, 7, 6, 12, 30, 15), "Thu Aug 06 12:30:15", "PM"},
        {At(4, 7, 6, 12, 59, 59), "Thu Aug 06 12:59:59", "PM"},
        {At(4, 7, 6, 13, 5, 0), "Thu Aug 06 01:05:00", "PM"},
        {At(4, 7, 6, 23, 59, 59), "Thu Aug 06 11:59:59", "PM"},
        {At(4, 7, 6, 14, 4, 6), "Thu Aug 06 02:04:06", "PM"},
        {At(0, 11, 25, 9, 1, 2), "Sun Dec 25 09:01:02", "AM"},
    };
    for (const Case& c : cases) {
        LogTime t = FormatLogTime(c.time);
        EXPECT_EQ(t.stamp, c.stamp);
        EXPECT_STREQ(t.label, c.label);
    }
}

TEST(LogTime, LineFormats) {
    LogTime t = FormatLogTime(At(4, 7, 6, 14, 4, 6));
    // The message brings two newlines and the line ends in three, because TraceText adds its own
    // without trimming.
    EXPECT_EQ(TraceText(t, "EXTENSION RETURN TO SERVER.\n\n"),
              "Thu Aug 06 02:04:06 PM - EXTENSION RETURN TO SERVER.\n\n\n");
    EXPECT_EQ(AccessText(t, "Unknown", "10.1.2.3", "Unknown", "210",
                         "Internal /About command execution accepted!"),
              "Thu Aug 06 02:04:06 PM - Unknown - 10.1.2.3 - Unknown - 210 - "
              "Internal /About command execution accepted!\n");
}

}  // namespace
}  // namespace qxl
