// SPDX-License-Identifier: Apache-2.0
// Files that lines are appended to and that may be moved away at any time
// (log rotation): the process holds each one open between lines, and a
// request looks at the path once, before its first line there. When the path
// names another file than the one held (moved away, removed, replaced, or
// its mode or owner changed), the path is opened anew, created 0644 when
// missing; the file held before is let go once no request writes to it.
// So a rotated log is let go from the next request on, without a signal.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qxl::platform {

struct HeldAppendFile;

// One request's appends: the files it checked, by path.
class AppendFiles {
public:
    AppendFiles();
    ~AppendFiles();
    AppendFiles(const AppendFiles&) = delete;
    AppendFiles& operator=(const AppendFiles&) = delete;

    // Appends line with a single write to the end of the file (lines of
    // parallel writers never interleave). Returns what failed, if anything;
    // a path that cannot be opened is not tried again by this request.
    [[nodiscard]] std::error_code Append(const std::string& path, std::string_view line);

private:
    struct Checked {
        std::string path;
        std::shared_ptr<const HeldAppendFile> file;  // null: it could not be opened
        std::error_code error;
    };
    std::vector<Checked> checked_;
};

}  // namespace qxl::platform
