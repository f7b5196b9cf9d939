// SPDX-License-Identifier: Apache-2.0
#include "platform/spool_mark.h"

#include <sys/xattr.h>

#include <cerrno>

#include "platform/fallback_note.h"
#include "platform/file.h"
#include "platform/syscall.h"

namespace qxl::platform {
namespace {

// Sets, clears and looks for an extended attribute that marks a file. Only its presence counts: no
// reader here looks at the value.
constexpr char kMarkValue[] = "1";

// The errors that say the file carries no mark, or cannot carry one.
bool NoMark(int error) { return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP; }

}  // namespace

std::error_code SetSpoolMark(int fd) {
    // The size leaves out the terminating zero, so one byte is stored.
    if (SysSetAttribute(fd, kSpoolMarkAttribute, kMarkValue, sizeof kMarkValue - 1) == 0) return {};
    const std::error_code error = LastError();
    if (NoMark(error.value())) NoteFallback(Fallback::SpoolMark, error, "spool files");
    return error;
}

std::error_code ClearSpoolMark(int fd) {
    // errno is consulted only when the removal failed.
    if (SysRemoveAttribute(fd, kSpoolMarkAttribute) == 0 || NoMark(errno)) return {};
    return LastError();
}

bool HasSpoolMark(const std::string& path) {
    // A zero size asks just for the length; any failure, a missing file included, reads as
    // unmarked.
    return ::lgetxattr(path.c_str(), kSpoolMarkAttribute, nullptr, 0) >= 0;
}

bool HasSpoolMark(int fd) { return ::fgetxattr(fd, kSpoolMarkAttribute, nullptr, 0) >= 0; }

}  // namespace qxl::platform
