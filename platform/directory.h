// SPDX-License-Identifier: Apache-2.0
// Directories the extension creates (the sub-directory query directive),
// holds open to make files in, and reads (its own leftovers).
#pragma once

#include <string>
#include <system_error>
#include <vector>

#include "platform/file.h"

namespace qxl::platform {

// Creates one directory level; its parent must exist. Mode 0777 less the
// process umask. Returns no error when created, otherwise the errno of mkdir
// (EEXIST when something of that name exists, ENOENT when the parent is
// missing, EACCES when the parent may not be written).
[[nodiscard]] std::error_code MakeDirectory(const std::string& path);

// The names in a directory (no "." or ".."); empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);

// Opens the directory at path as a handle for the *At calls below (O_PATH:
// no read permission needed), symbolic links followed: a directory an
// operator configured may well be one.
[[nodiscard]] OpenedFile OpenDirectory(const std::string& path);

// Opens the directory `name` directly inside the open directory `parent`
// (a handle as OpenDirectory gives), never through a symbolic link: openat2
// confined beneath parent with no link followed where the kernel has it,
// else openat with O_NOFOLLOW. name is one component: "", ".", ".." or a
// name with '/' fail with EINVAL. ELOOP when name is a symbolic link (to a
// directory or not), ENOTDIR when it is something else, ENOENT when missing.
[[nodiscard]] OpenedFile OpenSubDirectory(int parent, const std::string& name);

// Creates the directory `name` (one component) inside the open directory
// parent; errors as MakeDirectory.
[[nodiscard]] std::error_code MakeDirectoryIn(int parent, const std::string& name);

// A directory held open together with the path that named it when it was
// opened. Files made through it land in that directory even when the path
// names another place by then (a symbolic link put in its place).
struct HeldDirectory {
    std::string path;       // empty: no directory is held
    Fd fd;                  // the handle, when the directory could be opened
    std::error_code error;  // why it could not, when fd is not open
};

// CreateExclusive for a file of a held directory: when path is within.path,
// '/' and one name, that name is created exclusively in the held directory
// through its handle (never through a symbolic link), and when the directory
// could not be opened, the creation fails with the error that kept it shut.
// Any other path, and any path when within holds nothing, is created by path.
[[nodiscard]] OpenedFile CreateExclusiveIn(const HeldDirectory& within, const std::string& path,
                                           unsigned mode);

// CreateTempFile with each candidate made through CreateExclusiveIn.
[[nodiscard]] TempFile CreateTempFileIn(const HeldDirectory& within,
                                        const std::function<std::string(uint32_t unique)>& pathFor,
                                        unsigned mode);

// An unnamed file (O_TMPFILE) in the directory dir, open for reading and
// writing: it has no name, so nothing of it can be seen or left behind until
// LinkUnnamedIn names it, and it is gone with its descriptor otherwise. Made
// through the held directory when dir is within.path. UnnamedUnsupported
// tells the errors of a file system or kernel without such files.
[[nodiscard]] OpenedFile CreateUnnamedIn(const HeldDirectory& within, const std::string& dir,
                                         unsigned mode);
bool UnnamedUnsupported(const std::error_code& error);

// Gives the unnamed file open as fd the name path, never replacing anything
// (EEXIST); through the held directory when path is a file of it.
[[nodiscard]] std::error_code LinkUnnamedIn(const HeldDirectory& within, int fd,
                                            const std::string& path);

// RenameNoReplace; when both names are files of the held directory, done
// through its handle, so a link put in the directory's place leads nowhere.
[[nodiscard]] std::error_code RenameNoReplaceIn(const HeldDirectory& within,
                                                const std::string& from, const std::string& to);

// RenameNoReplace of a file from anywhere on the volume; when `to` is a file
// of the held directory, named through its handle. EXDEV when the two lie
// on different volumes.
[[nodiscard]] std::error_code RenameNoReplaceInto(const std::string& from,
                                                  const HeldDirectory& within,
                                                  const std::string& to);

}  // namespace qxl::platform
