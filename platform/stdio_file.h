// SPDX-License-Identifier: Apache-2.0
// Buffered C-library files with one owner.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace qxl::platform {

struct StdioCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// Closes the file when it goes out of scope; a failure there goes unnoticed,
// so a writer that cares calls CloseStdioFile.
using StdioFile = std::unique_ptr<std::FILE, StdioCloser>;

// Opens path with an fopen mode ("rb", "w"...), close-on-exec so that no
// program started meanwhile inherits it. Null on failure, errno set.
inline StdioFile OpenStdioFile(const std::string& path, const std::string& mode) {
    return StdioFile(std::fopen(path.c_str(), (mode + "e").c_str()));
}

// Flushes and closes now; false when buffered data could not be written or
// the close failed. The file is gone either way.
inline bool CloseStdioFile(StdioFile& file) {
    return file == nullptr || std::fclose(file.release()) == 0;
}

}  // namespace qxl::platform
