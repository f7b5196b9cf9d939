// SPDX-License-Identifier: Apache-2.0
#include "host/host_log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "kit/ascii.h"

namespace qxhost {

HostLog::HostLog(const std::string& path) : path_(path) {
    if (path_.empty()) return;
    std::lock_guard lock(mutex_);
    if (auto failure = OpenLocked()) throw std::runtime_error("cannot open log file " + path_ + ": " + *failure);
}

std::optional<std::string> HostLog::OpenLocked() {
    std::unique_ptr<std::FILE, FileCloser> opened(std::fopen(path_.c_str(), "ae"));
    if (!opened) {
        const int err = errno;
        return std::string(std::strerror(err));
    }
    // The file opened, not what the path named a moment before: it may
    // have changed in between.
    struct stat st {};
    if (::fstat(::fileno(opened.get()), &st) != 0) {
        const int err = errno;
        return std::string(std::strerror(err));
    }
    file_ = std::move(opened);
    held_ = FileId{st.st_dev, st.st_ino};
    return std::nullopt;
}

void HostLog::FollowLocked() {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && FileId{st.st_dev, st.st_ino} == held_) return;
    // Not reopened (a folder gone, out of descriptors): the file held takes
    // the line, and the next line tries again.
    (void)OpenLocked();
}

std::optional<std::string> HostLog::Reopen() {
    if (path_.empty()) return std::nullopt;
    std::lock_guard lock(mutex_);
    return OpenLocked();
}

void HostLog::Line(std::string_view message) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = stamp;
    line += ' ';
    line += qxkit::EscapeControls(message, false);
    Write(line);
}

void HostLog::Write(std::string line) {
    line += '\n';
    std::lock_guard lock(mutex_);
    if (!path_.empty()) FollowLocked();
    std::FILE* out = file_ ? file_.get() : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

}  // namespace qxhost
