// SPDX-License-Identifier: Apache-2.0
#include "host/host_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "bridge/log_text.h"

namespace qxhost {

// Turns messages into whole lines for a file or standard error. Line stamps and escapes a message,
// then passes it to Write, the one place that locks and touches the stream.
HostLog::HostLog(const std::string& path) {
    if (path.empty()) return;
    file_.reset(std::fopen(path.c_str(), "ae"));
    if (!file_) {
        // Saved first, since building the message may change errno.
        const int err = errno;
        throw std::runtime_error("cannot open log file " + path + ": " + std::strerror(err));
    }
}

void HostLog::Line(std::string_view message) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = stamp;
    line += ' ';
    line += qxbridge::EscapeControls(message, false);
    Write(line);
}

void HostLog::Write(std::string line) {
    // Added before the lock, so a single fwrite carries the line with its end.
    line += '\n';
    std::lock_guard lock(mutex_);
    std::FILE* out = file_ ? file_.get() : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

}  // namespace qxhost
