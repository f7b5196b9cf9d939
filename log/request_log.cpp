// SPDX-License-Identifier: Apache-2.0
#include "log/request_log.h"

#include <initializer_list>

#include "common/text.h"
#include "common/widths.h"

namespace qxl {

namespace {

// "<stamp> <AM|PM> - field - field ...", one line.
std::string LogText(const LogTime& time, std::initializer_list<std::string_view> fields) {
    std::string line = time.stamp;
    line += ' ';
    line += time.label;
    for (std::string_view field : fields) {
        line += " - ";
        line += field;
    }
    line += '\n';
    return line;
}

// A value as one access-log field. Control bytes are shown as \xNN, never
// written raw to whoever reads the log. Fields are separated by " - ", so
// a value must not hold one: a file named "x - 200 - Successful upload"
// would forge the fields after it. The hyphen of each " - " inside a value,
// and of a " -" ending it or a "- " beginning it (which would join the
// separator beside it into a second one), is written \x2D in the same form.
std::string AccessField(std::string_view value) {
    const std::string shown = EscapeControlBytes(value);
    // A lone "-" joins nothing: "a - - - b" still splits into a, -, b.
    if (shown.size() < 2) return shown;
    const auto blankOrEdge = [&](std::size_t i) { return i >= shown.size() || shown[i] == ' '; };
    std::string out;
    out.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '-' && (i == 0 || blankOrEdge(i - 1)) && blankOrEdge(i + 1))
            out += "\\x2D";
        else
            out += shown[i];
    }
    return out;
}

}  // namespace

std::string TraceText(const LogTime& time, std::string_view message) {
    return LogText(time, {message});
}

std::string AccessText(const LogTime& time, std::string_view id, std::string_view host,
                       std::string_view file, std::string_view code, std::string_view message) {
    return LogText(time, {AccessField(id), AccessField(host), AccessField(file), AccessField(code),
                          AccessField(message)});
}

bool TraceOn(const std::string& traceFile) { return !IEquals(traceFile, "none"); }

void TraceLine(platform::AppendFiles& files, const std::string& traceFile, std::string_view message) {
    if (!TraceOn(traceFile)) return;
    // A log has nowhere to report its own failure: the line is lost.
    (void)files.Append(traceFile, TraceText(CurrentLogTime(), message));
}

void TraceLine(platform::AppendFiles& files, const std::string& traceFile, const char* format,
               std::string_view value) {
    if (!TraceOn(traceFile)) return;
    // The value may be the client's: its control bytes are shown, not obeyed.
    std::string message = Format(format, EscapeControlBytes(value).c_str());
    TraceLine(files, traceFile, CutToWidth(message, width::kTraceText));
}

void AccessLogLine(platform::AppendFiles& files, const std::string& logFile, std::string_view id,
                   std::string_view host, std::string_view file, std::string_view code,
                   std::string_view message) {
    // As for the trace: a line that cannot be written is lost.
    (void)files.Append(logFile, AccessText(CurrentLogTime(), id, host, file, code, message));
}

}  // namespace qxl
