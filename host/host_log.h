// SPDX-License-Identifier: Apache-2.0
// A log file of the host (the error log, the access log): lines written
// whole under a lock so that lines of parallel threads never interleave.
// Before each line the path is looked at: when it names another file than
// the one held (moved away by log rotation, removed, replaced), it is opened
// anew, created when missing, so a rotated log is let go without a signal.
// Reopen (SIGHUP) does the same at once.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kit/ascii.h"

namespace qxhost {

using qxkit::EscapeForLog;

class HostLog {
public:
    // Appends to path, or writes to standard error when path is empty.
    // Throws std::runtime_error naming the file when it cannot be opened.
    explicit HostLog(const std::string& path);

    // "<time> <message>", control bytes of message escaped; fields a client
    // controls are passed through EscapeForLog first.
    void Line(std::string_view message);

    // line as it is, without a time stamp: its bytes are already safe.
    void Write(std::string line);

    // Opens the path anew whatever it names now. When it cannot be opened
    // the file held is kept (no line is lost) and the reason returned.
    std::optional<std::string> Reopen();

    // The file written to; empty: standard error.
    const std::string& Path() const { return path_; }

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileId&) const = default;
    };

    // Under mutex_: opens path_ and holds it; the reason when it cannot.
    std::optional<std::string> OpenLocked();
    // Under mutex_: opens path_ anew when it names another file than the
    // one held.
    void FollowLocked();

    const std::string path_;
    std::mutex mutex_;
    std::unique_ptr<std::FILE, FileCloser> file_;  // null: standard error
    FileId held_;
};

}  // namespace qxhost
