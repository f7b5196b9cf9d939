// SPDX-License-Identifier: Apache-2.0
#include "platform/durable_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/directory.h"
#include "platform/file.h"

namespace qxl::platform {
namespace {

std::error_code SyncDescriptor(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return LastError();
    }
    return {};
}

}  // namespace

std::error_code WriteNewFileDurably(const std::string& dir, const std::string& name,
                                    std::string_view content) {
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return LastError();
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return LastError();
    const std::string temporary = "." + name + ".tmp";
    Fd file(::openat(folder.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
    if (!file) return LastError();
    std::error_code error = WriteAll(file.Get(), content.data(), content.size()).error;
    if (!error) error = SyncDescriptor(file.Get());
    if (!file.Close() && !error) error = LastError();
    if (!error) error = RenameNoReplaceAt(folder.Get(), temporary, folder.Get(), name);
    if (error) {
        (void)::unlinkat(folder.Get(), temporary.c_str(), 0);
        return error;
    }
    return SyncDescriptor(folder.Get());
}

std::size_t CountFilesEndingWith(const std::string& dir, std::string_view suffix) {
    std::size_t count = 0;
    for (const std::string& name : ListDirectory(dir))
        if (name.size() > suffix.size() && name.ends_with(suffix) && name.front() != '.') ++count;
    return count;
}

}  // namespace qxl::platform
