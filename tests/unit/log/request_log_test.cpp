// SPDX-License-Identifier: Apache-2.0
#include "log/request_log.h"

#include <gtest/gtest.h>

#include <vector>

namespace qxl {
namespace {

LogTime Stamp() {
    std::tm t{};
    t.tm_wday = 4;
    t.tm_mon = 7;
    t.tm_mday = 6;
    t.tm_hour = 14;
    t.tm_min = 4;
    t.tm_sec = 6;
    return FormatLogTime(t);
}

constexpr std::string_view kPrefix = "Thu Aug 06 02:04:06 PM - ";

// The line's fields after the stamp, split at " - " from the left as a
// reader of the log does.
std::vector<std::string> Fields(std::string line) {
    line = line.substr(kPrefix.size(), line.size() - kPrefix.size() - 1);
    std::vector<std::string> out;
    for (std::size_t at; (at = line.find(" - ")) != std::string::npos; line.erase(0, at + 3))
        out.push_back(line.substr(0, at));
    out.push_back(line);
    return out;
}

TEST(RequestLog, FileFieldShowsControlsAndNeverHoldsTheSeparator) {
    const std::pair<std::string, std::string> cases[] = {
        // Unchanged: no separator, no control; hyphens and blanks on their own.
        {"/up/plain.txt", "/up/plain.txt"},
        {"/up/a -b- c--d", "/up/a -b- c--d"},
        {"/up/caf\xC3\xA9 \xE6\x97\xA5.txt", "/up/caf\xC3\xA9 \xE6\x97\xA5.txt"},
        {"-", "-"},
        // The separator inside a value; a forged result.
        {"/up/a-b - c.txt", "/up/a-b \\x2D c.txt"},
        {"/up/x - 200 - Successful upload", "/up/x \\x2D 200 \\x2D Successful upload"},
        // A hyphen at an edge would join the separator beside it.
        {"/up/report -", "/up/report \\x2D"},
        {"- x", "\\x2D x"},
        {"/up/a  -  b", "/up/a  \\x2D  b"},
        // Control bytes, C0 and C1, as \xNN.
        {"/up/\x1B[2J", "/up/\\x1B[2J"},
        {"/up/\x9B" "2J \xC2\x9B", "/up/\\x9B2J \\xC2\\x9B"},
        {"/up/a\r\n - b", "/up/a\\x0D\\x0A \\x2D b"},
    };
    const LogTime t = Stamp();
    for (const auto& [file, written] : cases) {
        const std::string line = AccessText(t, "1181234567", "10.1.2.3", file, "960",
                                            "Unable to create local file");
        EXPECT_EQ(line, std::string(kPrefix) + "1181234567 - 10.1.2.3 - " + written +
                            " - 960 - Unable to create local file\n")
            << file;
        EXPECT_EQ(Fields(line), (std::vector<std::string>{"1181234567", "10.1.2.3", written, "960",
                                                          "Unable to create local file"}))
            << file;
    }
}

TEST(RequestLog, EveryFieldIsWrittenTheSameWay) {
    const std::string line =
        AccessText(Stamp(), "Unknown - 1", "host - x", "f", "200 -", "msg - with\x9B");
    EXPECT_EQ(line, std::string(kPrefix) +
                        "Unknown \\x2D 1 - host \\x2D x - f - 200 \\x2D - msg \\x2D with\\x9B\n");
    // The trace line has a single field: its message is written as given.
    EXPECT_EQ(TraceText(Stamp(), "a - b"), std::string(kPrefix) + "a - b\n");
}

}  // namespace
}  // namespace qxl
