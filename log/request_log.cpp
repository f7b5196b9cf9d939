#include "log/request_log.h"

#include <initializer_list>

#include "common/text.h"
#include "common/widths.h"
#include "platform/file.h"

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

}  // namespace

std::string TraceText(const LogTime& time, std::string_view message) {
    return LogText(time, {message});
}

std::string AccessText(const LogTime& time, std::string_view id, std::string_view host,
                       std::string_view file, std::string_view code, std::string_view message) {
    return LogText(time, {id, host, file, code, message});
}

void TraceLine(const std::string& traceFile, std::string_view message) {
    if (IEquals(traceFile, "none")) return;
    // A log has nowhere to report its own failure: the line is lost.
    (void)platform::AppendLine(traceFile, TraceText(CurrentLogTime(), message));
}

void TraceLine(const std::string& traceFile, const char* format, std::string_view value) {
    if (IEquals(traceFile, "none")) return;
    // The value may be the client's: its control bytes are shown, not obeyed.
    std::string message = Format(format, EscapeControlBytes(value).c_str());
    TraceLine(traceFile, CutToWidth(message, width::kTraceText));
}

void AccessLogLine(const std::string& logFile, std::string_view id, std::string_view host,
                   std::string_view file, std::string_view code, std::string_view message) {
    // As for the trace: a line that cannot be written is lost.
    // Names, paths and server variables come from clients: a control byte in
    // them is shown as \xNN, never written raw to whoever reads the log.
    (void)platform::AppendLine(
        logFile, AccessText(CurrentLogTime(), EscapeControlBytes(id), EscapeControlBytes(host),
                            EscapeControlBytes(file), EscapeControlBytes(code),
                            EscapeControlBytes(message)));
}

}  // namespace qxl
