// SPDX-License-Identifier: Apache-2.0
#include "kit/http_fields.h"

#include <chrono>
#include <cstdio>

namespace qxkit {

// Turns seconds since the epoch into the English date text of HTTP headers by splitting them into
// a calendar day and the time within it.
std::string HttpDate(std::time_t moment) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    using namespace std::chrono;
    // Calendar arithmetic on the civil UTC calendar: no time zone, no locale.
    const sys_seconds at{seconds(moment)};
    // floor rounds towards the past, so the time of day is not negative before 1970: moment -1
    // becomes 31 Dec 1969, 23:59:59.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    std::string text(40, '\0');
    // c_encoding counts from Sunday as 0, as kDays does; months count from 1, hence the minus one.
    const int n = std::snprintf(text.data(), text.size(), "%s, %02u %s %04d %02d:%02d:%02d GMT",
                                kDays[weekday(day).c_encoding()], unsigned(date.day()),
                                kMonths[unsigned(date.month()) - 1], int(date.year()),
                                int(time.hours().count()), int(time.minutes().count()),
                                int(time.seconds().count()));
    // Drops the unused zero bytes: a four-digit year leaves 29 of the 40.
    text.resize(n > 0 ? std::size_t(n) : 0);
    return text;
}

}  // namespace qxkit
