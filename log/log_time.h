// SPDX-License-Identifier: Apache-2.0
// The time stamp both logs put in front of a line.
#pragma once

#include <ctime>
#include <string>

namespace qxl {

// "Thu Aug 06 02:04:06" (day zero-padded, hour on the 12-hour clock) and the
// label "AM" or "PM" (PM for hours 12-23: noon reads 12 PM, the hour after
// midnight 12 AM).
struct LogTime {
    std::string stamp;
    const char* label;
};

LogTime FormatLogTime(const std::tm& local);

// The current local time, converted thread-safely.
LogTime CurrentLogTime();

}  // namespace qxl
