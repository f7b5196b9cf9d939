// SPDX-License-Identifier: Apache-2.0
// A log file of the host (the error log, the access log): lines written
// whole under a lock so that lines of parallel threads never interleave.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/log_text.h"

namespace qxhost {

using qxbridge::EscapeForLog;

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

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::mutex mutex_;
    std::unique_ptr<std::FILE, FileCloser> file_;  // null: standard error
};

}  // namespace qxhost
