// SPDX-License-Identifier: Apache-2.0
// The access log (one result line per event) and the trace log (one line per
// step, when switched on). Each line is formatted whole and appended with a
// single write to the file the path named when the request wrote its first
// line there (platform/append_file.h: a log moved away is let go from the
// next request on); a line that cannot be written is lost without notice.
#pragma once

#include <string>
#include <string_view>

#include "log/log_time.h"
#include "platform/append_file.h"

namespace qxl {

// Whether trace lines are written: traceFile is not "none" (any case).
bool TraceOn(const std::string& traceFile);

// "<stamp> <label> - <message>\n" to traceFile, when TraceOn; files are the
// request's.
void TraceLine(platform::AppendFiles& files, const std::string& traceFile, std::string_view message);

// A trace message formatted with one text value ("Upload ID is: %s"), cut to
// the 255 characters of the trace text.
void TraceLine(platform::AppendFiles& files, const std::string& traceFile, const char* format,
               std::string_view value);

// "<stamp> <label> - <id> - <host> - <file> - <code> - <message>\n" to
// logFile; host is the client's REMOTE_HOST.
void AccessLogLine(platform::AppendFiles& files, const std::string& logFile, std::string_view id,
                   std::string_view host, std::string_view file, std::string_view code,
                   std::string_view message);

// The two line formats, for a given time. The access line's fields come from
// clients (names, paths, server variables): each is written so that it shows
// its control bytes as \xNN and can never hold the field separator " - "
// (its hyphen becomes \x2D); a field without either is written unchanged.
std::string TraceText(const LogTime& time, std::string_view message);
std::string AccessText(const LogTime& time, std::string_view id, std::string_view host,
                       std::string_view file, std::string_view code, std::string_view message);

}  // namespace qxl
