// SPDX-License-Identifier: Apache-2.0
#include "platform/executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/file.h"

namespace qxl::platform {

namespace {
constexpr std::string_view kElfMagic{"\x7f" "ELF", 4};
constexpr std::string_view kScriptMagic{"#!", 2};
}  // namespace

bool IsExecutableProgram(const std::string& path) {
    // O_NONBLOCK: a FIFO put in the file's place must not stall the caller.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

    char head[4];
    IoResult read = ReadFull(fd.Get(), head, sizeof head);
    if (!read) return false;
    std::string_view start(head, read.bytes);
    if (start.starts_with(kElfMagic)) return true;
    return start.starts_with(kScriptMagic) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace qxl::platform
