// SPDX-License-Identifier: Apache-2.0
#include "log/json_log.h"

#include <gtest/gtest.h>

namespace qxl {
namespace {

using namespace std::chrono;

// Checks the text of a JSON log record: its UTC time, one object with a line end after it, the
// form of values that are not set, and the paths that turn the log off.
TEST(JsonLog, TimeIsRfc3339InUtcWithMilliseconds) {
    const std::pair<system_clock::time_point, std::string> cases[] = {
        {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
        {sys_days{2027y / January / 4} + 20h + 31min + 55s + 123ms, "2027-01-04T20:31:55.123Z"},
        // The milliseconds are cut, never rounded up into the next second.
        {sys_days{2028y / February / 29} + 23h + 59min + 59s + 999999us, "2028-02-29T23:59:59.999Z"},
    };
    for (const auto& [time, text] : cases) EXPECT_EQ(Rfc3339Utc(time), text);
}

// Unset values take three forms. The ids, user, field, names, path and size become null; sha256
// and system_error lose their key altogether; the duration is still written, as 0.
TEST(JsonLog, OneObjectPerLineWithNullsForWhatIsNotKnown) {
    JsonLogRecord full;
    full.time = sys_days{2027y / January / 4} + 8h;
    full.uploadId = "1515098112";
    full.requestId = "5f0c9a1e-17";
    full.client = "10.0.0.7";
    full.user = "anna";
    full.field = "file";
    full.clientName = "report \"Q1\"\n.pdf";  // quotes and a line end cannot break the line
    // The record has no field for stored_name: the expected text takes it from the part of this
    // path after the last slash.
    full.storedPath = "/var/lib/quaxel/uploads/upl7-report.pdf";
    // Larger than 32 bits can hold, and expected as a plain number without quotes or exponent.
    full.size = 5000000000ULL;
    full.sha256 = "ab12";
    full.code = "200";
    full.message = "Successful upload";
    full.duration = 1234ms;
    // The closing line end belongs to the text, so records can be appended one after another
    // without a separator.
    EXPECT_EQ(JsonLogText(full),
              R"({"time":"2027-01-04T08:00:00.000Z","upload_id":"1515098112","request_id":"5f0c9a1e-17",)"
              R"("client":"10.0.0.7","user":"anna","field":"file","client_name":"report \"Q1\"\n.pdf",)"
              R"("stored_name":"upl7-report.pdf","stored_path":"/var/lib/quaxel/uploads/upl7-report.pdf",)"
              R"("size":5000000000,"sha256":"ab12","code":"200","message":"Successful upload",)"
              R"("duration_ms":1234})"
              "\n");

    // The time is left unset as well, which gives the epoch rather than null.
    JsonLogRecord bare;
    bare.client = "::1";
    bare.code = "603";
    bare.message = "Cannot read the configuration";
    bare.systemError = 13;
    EXPECT_EQ(JsonLogText(bare),
              R"({"time":"1970-01-01T00:00:00.000Z","upload_id":null,"request_id":null,"client":"::1",)"
              R"("user":null,"field":null,"client_name":null,"stored_name":null,"stored_path":null,)"
              R"("size":null,"code":"603","message":"Cannot read the configuration","system_error":13,)"
              R"("duration_ms":0})"
              "\n");
}

TEST(JsonLog, OffForNoneOrNothing) {
    // The word is matched in upper, lower and mixed case.
    for (const char* path : {"", "none", "NONE", "None"}) EXPECT_FALSE(JsonLogOn(path)) << path;
    EXPECT_TRUE(JsonLogOn("/var/log/quaxel/results.jsonl"));
}

}  // namespace
}  // namespace qxl
