// SPDX-License-Identifier: Apache-2.0
#include "log/json_log.h"

#include "common/json_writer.h"
#include "common/text.h"

namespace qxl {
namespace {

// Turns one result record into a single line of JSON and appends it to the configured log.
// JsonLogLine checks the path first, JsonLogText builds the object in a fixed key order, and
// Rfc3339Utc supplies its time. Optional text goes through OptionalString, which keeps the key and
// writes null for an empty value, while an empty checksum drops its key.
void OptionalString(JsonWriter& out, std::string_view name, std::string_view value) {
    out.Key(name);
    if (value.empty()) {
        out.Null();
    } else {
        out.String(value);
    }
}

}  // namespace

bool JsonLogOn(const std::string& path) { return !path.empty() && !IEquals(path, "none"); }

std::string Rfc3339Utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds toward the past, so a moment before 1970 still leaves a clock part between zero
    // and one day; a cast rounds toward zero and would make it negative.
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss clock{ms - day};
    return Format("%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                  int(clock.seconds().count()), int(clock.subseconds().count()));
}

std::string JsonLogText(const JsonLogRecord& r) {
    JsonWriter out;
    out.BeginObject().Member("time", Rfc3339Utc(r.time));
    OptionalString(out, "upload_id", r.uploadId);
    OptionalString(out, "request_id", r.requestId);
    out.Member("client", r.client);
    OptionalString(out, "user", r.user);
    OptionalString(out, "field", r.field);
    OptionalString(out, "client_name", r.clientName);
    const std::string_view path = r.storedPath;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so "a.txt" is taken whole;
    // "in/a.txt" is cut at 3.
    OptionalString(out, "stored_name", path.substr(path.rfind('/') + 1));
    OptionalString(out, "stored_path", path);
    out.CountOrNull("size", r.size);
    if (!r.sha256.empty()) out.Member("sha256", r.sha256);
    out.Member("code", r.code).Member("message", r.message);
    if (r.systemError) out.Member("system_error", int64_t(*r.systemError));
    out.Member("duration_ms", int64_t(r.duration.count())).EndObject();
    return out.Text() + "\n";
}

void JsonLogLine(platform::AppendFiles& files, const std::string& path, const JsonLogRecord& record) {
    if (!JsonLogOn(path)) return;
    (void)files.Append(path, JsonLogText(record));
}

}  // namespace qxl
