// SPDX-License-Identifier: Apache-2.0
#include "log/log_time.h"

#include "common/text.h"
#include "platform/system.h"

namespace qxl {

LogTime FormatLogTime(const std::tm& t) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int hour = t.tm_hour;
    // The label is taken from the 24-hour value, so it must come before the two lines that change
    // hour: 13 becomes 1, 0 becomes 12.
    const char* label = hour >= 12 ? "PM" : "AM";
    if (hour > 12) hour -= 12;
    if (hour == 0) hour = 12;
    // The double modulo keeps the table indexes in range even for negative fields: a tm_wday of -1
    // gives 6, "Sat".
    std::string stamp = Format("%s %s %02d %02d:%02d:%02d", kDays[(t.tm_wday % 7 + 7) % 7],
                               kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday, hour, t.tm_min,
                               t.tm_sec);
    // With two-digit numbers the stamp is exactly 19 characters; wider values are cut.
    return {stamp.substr(0, 19), label};
}

LogTime CurrentLogTime() { return FormatLogTime(platform::LocalTime(std::time(nullptr))); }

}  // namespace qxl
