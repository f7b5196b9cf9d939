// SPDX-License-Identifier: Apache-2.0
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/fallback_note.h"
#include "platform/syscall.h"

namespace qxl::platform {
namespace {

// Attempts of openat2 that the kernel asks to repeat (EAGAIN: a rename
// elsewhere in the file system raced the confined lookup).
constexpr int kBeneathAttempts = 8;

constexpr int kHandleFlags = O_PATH | O_DIRECTORY;

bool IsOneComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::error_code Errno(int error) { return std::error_code(error, std::generic_category()); }

// The confined lookup; nullopt where the kernel (or a filter in front of
// it) does not offer openat2.
std::optional<OpenedFile> OpenBeneath(int parent, const std::string& name) {
    for (int attempt = 0; attempt < kBeneathAttempts; ++attempt) {
        OpenedFile opened{Fd(SysOpenBeneath(parent, name.c_str(), kHandleFlags)), {}};
        if (opened.fd) return opened;
        const int error = errno;
        // Seccomp filters that predate the call answer EPERM rather than
        // ENOSYS; neither says anything about the name.
        if (error == ENOSYS || error == EPERM) return std::nullopt;
        if (error != EAGAIN) return OpenedFile{Fd(), Errno(error)};
    }
    return OpenedFile{Fd(), Errno(EAGAIN)};
}

}  // namespace

std::error_code MakeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    return LastError();
}

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

OpenedFile OpenDirectory(const std::string& path) {
    OpenedFile opened{Fd(SysOpen(path.c_str(), kHandleFlags)), {}};
    if (!opened.fd) opened.error = LastError();
    return opened;
}

OpenedFile OpenSubDirectory(int parent, const std::string& name) {
    if (!IsOneComponent(name)) return {Fd(), Errno(EINVAL)};
    std::optional<OpenedFile> opened = OpenBeneath(parent, name);
    if (!opened) {
        opened.emplace(OpenedFile{Fd(SysOpenAt(parent, name.c_str(), kHandleFlags | O_NOFOLLOW)), {}});
        if (!opened->fd) opened->error = LastError();
    }
    if (opened->fd) return std::move(*opened);
    // With O_NOFOLLOW and O_DIRECTORY a link reports ENOTDIR, without them
    // ELOOP: a link is named as such either way.
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        opened->error = Errno(ELOOP);
    return std::move(*opened);
}

std::error_code MakeDirectoryIn(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0777) == 0) return {};
    return LastError();
}

namespace {

// Whether path names a file directly in the held directory.
bool Inside(const HeldDirectory& within, const std::string& path) {
    const std::string_view held = within.path;
    return !held.empty() && path.size() > held.size() + 1 && path.starts_with(held) &&
           path[held.size()] == '/' && IsOneComponent(std::string_view(path).substr(held.size() + 1));
}

}  // namespace

OpenedFile CreateExclusiveIn(const HeldDirectory& within, const std::string& path, unsigned mode) {
    const std::string_view held = within.path;
    if (!Inside(within, path)) return CreateExclusive(path, mode);
    if (!within.fd) return {Fd(), within.error ? within.error : Errno(ENOENT)};
    const std::string name = path.substr(held.size() + 1);
    // O_EXCL alone already refuses a link in the file's own place.
    OpenedFile created{Fd(SysOpenAt(within.fd.Get(), name.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode_t(mode))),
                       {}};
    if (!created.fd) created.error = LastError();
    return created;
}

TempFile CreateTempFileIn(const HeldDirectory& within,
                          const std::function<std::string(uint32_t unique)>& pathFor, unsigned mode) {
    return CreateTempFileWith(
        pathFor, [&](const std::string& path) { return CreateExclusiveIn(within, path, mode); });
}

OpenedFile CreateUnnamedIn(const HeldDirectory& within, const std::string& dir, unsigned mode) {
    int dirFd = AT_FDCWD;
    const char* name = dir.c_str();
    if (!within.path.empty() && dir == within.path) {
        if (!within.fd) return {Fd(), within.error ? within.error : Errno(ENOENT)};
        dirFd = within.fd.Get();
        name = ".";
    }
    OpenedFile created{Fd(SysOpenUnnamed(dirFd, name, mode_t(mode))), {}};
    if (!created.fd) {
        created.error = LastError();
        if (UnnamedUnsupported(created.error))
            NoteFallback(Fallback::UnnamedFile, created.error, dir);
    }
    return created;
}

bool UnnamedUnsupported(const std::error_code& error) {
    // EOPNOTSUPP from a file system without them; EISDIR from a kernel that
    // predates them (it sees O_DIRECTORY and O_RDWR); EINVAL, ENOSYS from
    // filters in front of it.
    return error == std::errc::operation_not_supported || error == std::errc::is_a_directory ||
           error == std::errc::invalid_argument || error == std::errc::function_not_supported;
}

std::error_code LinkUnnamedIn(const HeldDirectory& within, int fd, const std::string& path) {
    int dirFd = AT_FDCWD;
    std::string name = path;
    if (Inside(within, path)) {
        if (!within.fd) return within.error ? within.error : Errno(ENOENT);
        dirFd = within.fd.Get();
        name = path.substr(within.path.size() + 1);
    }
    return SysLinkUnnamed(fd, dirFd, name.c_str()) == 0 ? std::error_code() : LastError();
}

std::error_code RenameNoReplaceIn(const HeldDirectory& within, const std::string& from,
                                  const std::string& to) {
    if (!Inside(within, from) || !Inside(within, to)) return RenameNoReplace(from, to);
    if (!within.fd) return within.error ? within.error : Errno(ENOENT);
    const int dir = within.fd.Get();
    return RenameNoReplaceAt(dir, from.substr(within.path.size() + 1), dir,
                             to.substr(within.path.size() + 1));
}

std::error_code RenameNoReplaceInto(const std::string& from, const HeldDirectory& within,
                                    const std::string& to) {
    if (!Inside(within, to)) return RenameNoReplace(from, to);
    if (!within.fd) return within.error ? within.error : Errno(ENOENT);
    return RenameNoReplaceAt(AT_FDCWD, from, within.fd.Get(), to.substr(within.path.size() + 1));
}

}  // namespace qxl::platform
