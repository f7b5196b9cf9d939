#include "log/request_log.h"

#include <initializer_list>

#include "common/text.h"
#include "common/widths.h"
#include "core/server_io.h"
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

void TraceLine(const Settings& settings, std::string_view message) {
    if (IEquals(settings.TraceFile, "none")) return;
    platform::AppendLine(settings.TraceFile, TraceText(CurrentLogTime(), message));
}

void TraceLine(const Settings& settings, const char* format, std::string_view value) {
    if (IEquals(settings.TraceFile, "none")) return;
    std::string message = Format(format, std::string(value).c_str());
    TraceLine(settings, CutToWidth(message, width::kTraceText));
}

void AccessLogLine(EXTENSION_CONTROL_BLOCK* ecb, const Settings& settings, std::string_view id,
                   std::string_view file, std::string_view code, std::string_view message) {
    LogTime time = CurrentLogTime();
    std::string host = GetServerValue(ecb, "REMOTE_HOST").value_or("");
    platform::AppendLine(settings.LogFile, AccessText(time, id, host, file, code, message));
}

}  // namespace qxl
