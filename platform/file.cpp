// SPDX-License-Identifier: Apache-2.0
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/fallback_note.h"
#include "platform/process.h"
#include "platform/syscall.h"

namespace qxl::platform {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

int Fd::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

Fd Duplicate(int fd) { return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

bool Fd::Close() {
    if (fd_ < 0) return true;
    // Not retried on EINTR: the descriptor is gone either way on Linux.
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

IoResult WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    IoResult result;
    while (result.bytes < size) {
        ssize_t n = SysWrite(fd, p + result.bytes, size - result.bytes);
        if (n < 0) {
            result.error = LastError();
            break;
        }
        if (n == 0) {
            result.error = std::make_error_code(std::errc::io_error);
            break;
        }
        result.bytes += std::size_t(n);
    }
    return result;
}

namespace {

// Reads until size bytes are in, the file ends or a read fails; read(at,
// into, n) reads n bytes from the byte at `at` of the request.
template <typename Read>
IoResult ReadUntilFull(void* data, std::size_t size, Read read) {
    char* p = static_cast<char*>(data);
    IoResult result;
    while (result.bytes < size) {
        const ssize_t n = read(result.bytes, p + result.bytes, size - result.bytes);
        if (n < 0) {
            result.error = LastError();
            break;
        }
        if (n == 0) break;
        result.bytes += std::size_t(n);
    }
    return result;
}

}  // namespace

IoResult ReadFull(int fd, void* data, std::size_t size) {
    return ReadUntilFull(
        data, size, [fd](std::size_t, char* into, std::size_t n) { return SysRead(fd, into, n); });
}

IoResult ReadFullAt(int fd, void* data, std::size_t size, uint64_t offset) {
    return ReadUntilFull(data, size, [fd, offset](std::size_t at, char* into, std::size_t n) {
        return SysReadAt(fd, into, n, offset + at);
    });
}

IoResult ReadSome(int fd, void* data, std::size_t size) {
    ssize_t n = SysRead(fd, data, size);
    if (n < 0) return {0, LastError()};
    return {std::size_t(n), {}};
}

FilePosition CurrentPosition(int fd) {
    off_t at = SysSeek(fd, 0, SEEK_CUR);
    if (at < 0) return {0, LastError()};
    return {uint64_t(at), {}};
}

std::error_code SetPosition(int fd, uint64_t offset) {
    return SysSeek(fd, off_t(offset), SEEK_SET) < 0 ? LastError() : std::error_code();
}

std::error_code AppendFromNowOn(int fd) {
    return ::fcntl(fd, F_SETFL, O_APPEND) == 0 ? std::error_code() : LastError();
}

OpenedFile CreateExclusive(const std::string& path, unsigned mode) {
    OpenedFile created{Fd(SysOpen(path.c_str(), O_RDWR | O_CREAT | O_EXCL, mode_t(mode))), {}};
    if (!created.fd) created.error = LastError();
    return created;
}

uint32_t NameNumber() {
    // A random_device costs a trip to the hypervisor (CPUID) or a system
    // call each time it is made: made once per thread, and again in a
    // forked process, which would otherwise draw its parent's numbers.
    struct Generator {
        std::mt19937 engine;
        unsigned generation = 0;
        bool seeded = false;
    };
    thread_local Generator generator;
    const unsigned generation = ForkGeneration();
    if (!generator.seeded || generator.generation != generation) {
        std::random_device random;
        std::seed_seq seed{random(), random(), random(), random()};
        generator.engine.seed(seed);
        generator.generation = generation;
        generator.seeded = true;
    }
    return uint32_t(generator.engine());
}

TempFile CreateTempFile(const std::function<std::string(uint32_t unique)>& pathFor, unsigned mode) {
    return CreateTempFileWith(pathFor, [mode](const std::string& path) { return CreateExclusive(path, mode); });
}

TempFile CreateTempFileWith(const std::function<std::string(uint32_t unique)>& pathFor,
                            const std::function<OpenedFile(const std::string& path)>& create) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = pathFor(NameNumber());
        OpenedFile created = create(path);
        if (created.fd) return {std::move(created.fd), std::move(path), {}};
        if (created.error != std::errc::file_exists) return {Fd(), {}, created.error};
    }
    return {Fd(), {}, std::make_error_code(std::errc::file_exists)};
}

std::error_code RegularFileError(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return LastError();
    if (S_ISREG(st.st_mode)) return {};
    return std::error_code(S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile, std::generic_category());
}

std::string DescribeReadError(std::error_code error) {
    if (error == std::errc(kNotRegularFile)) return "not a regular file";
    return error.message();
}

OpenedFile OpenForReading(const std::string& path) {
    OpenedFile opened{Fd(SysOpen(path.c_str(), O_RDONLY)), {}};
    if (!opened.fd) opened.error = LastError();
    return opened;
}

FileText ReadWholeFile(const std::string& path, FileStamp* stamp) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never
    // come; ReadWholeFile(fd) then refuses whatever is not a regular file.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return {std::nullopt, LastError()};
    return ReadWholeFile(fd.Get(), stamp);
}

FileText ReadWholeFile(int fd, FileStamp* stamp) {
    // A FIFO, socket or device has no end that a read can count on (a FIFO
    // without a writer waits, /dev/zero never ends): only a file is read.
    // One look tells both that and the version.
    std::optional<FileStamp> version = StampOf(fd);
    if (!version) return {std::nullopt, LastError()};
    if (!version->RegularFile())
        return {std::nullopt, std::error_code(S_ISDIR(version->mode) ? EISDIR : kNotRegularFile,
                                              std::generic_category())};
    std::string content;
    std::optional<std::size_t> expected;
    if (stamp) {
        *stamp = *version;
        expected = std::size_t(version->size);
        content.reserve(*expected);
    }
    char buffer[16384];
    // With the size known, the read that would only report the end is
    // saved; a file that grew meanwhile has a newer version than the stamp.
    while (!expected || content.size() < *expected) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {std::nullopt, LastError()};
        }
        if (n == 0) break;
        content.append(buffer, std::size_t(n));
    }
    return {std::move(content), {}};
}

std::optional<std::string> ReadWholeFileAt(int fd, std::size_t expected) {
    std::string content(expected + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == content.size()) {
            if (content.size() > kMostReadAtBytes) {
                errno = EFBIG;
                return std::nullopt;
            }
            content.resize(content.size() * 2);
        }
        const ssize_t n = ::pread(fd, content.data() + got, content.size() - got, off_t(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += std::size_t(n);
        // Exactly the expected size: the end, as the next read would say.
        if (n == 0 || got == expected) break;
    }
    content.resize(got);
    return content;
}

std::string DirName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::error_code ReplaceFileAtomically(const std::string& path, std::string_view content) {
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    const std::string stem = DirName(path) + "/." + BaseName(path) + ".";
    TempFile temp = CreateTempFile(
        [&](uint32_t unique) { return stem + std::to_string(unique) + ".tmp"; }, mode);
    if (!temp.fd) return temp.error;
    std::error_code error = WriteAll(temp.fd.Get(), content.data(), content.size()).error;
    if (!error && ::fchmod(temp.fd.Get(), mode) != 0) error = LastError();
    if (!temp.fd.Close() && !error) error = LastError();
    if (!error && ::rename(temp.path.c_str(), path.c_str()) != 0) error = LastError();
    if (error) ::unlink(temp.path.c_str());
    return error;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace qxl::platform

namespace qxl::platform {

namespace {

FileStamp StampFrom(const struct stat& st) {
    return FileStamp{uint64_t(st.st_dev),       uint64_t(st.st_ino),       uint64_t(st.st_size),
                     int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec), int64_t(st.st_ctim.tv_sec),
                     int64_t(st.st_ctim.tv_nsec), uint32_t(st.st_mode),      uint32_t(st.st_uid),
                     uint32_t(st.st_gid)};
}

}  // namespace

bool FileStamp::RegularFile() const { return S_ISREG(mode); }

bool FileStamp::SameFileAndAccess(const FileStamp& other) const {
    return device == other.device && inode == other.inode && mode == other.mode &&
           owner == other.owner && group == other.group;
}

std::optional<FileStamp> StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return StampFrom(st);
}

std::optional<FileStamp> StampOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return StampFrom(st);
}

std::error_code RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? std::error_code() : LastError();
}

bool CanOpenForReading(const std::string& path) {
    return Fd(SysOpen(path.c_str(), O_RDONLY | O_NONBLOCK)).Get() >= 0;
}

std::error_code RenameNoReplace(const std::string& from, const std::string& to) {
    return RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

std::error_code RenameNoReplaceAt(int fromDirFd, const std::string& from, int toDirFd,
                                  const std::string& to) {
    if (SysRenameNoReplace(fromDirFd, from.c_str(), toDirFd, to.c_str()) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return LastError();
    NoteFallback(Fallback::RenameNoReplace, LastError(), DirName(to));
    // link(2) never replaces either; NFS makes it one step on the server.
    if (::linkat(fromDirFd, from.c_str(), toDirFd, to.c_str(), 0) != 0) return LastError();
    // The file has its name; a `from` that will not go is a second name of
    // the same stored file, nothing worse.
    (void)::unlinkat(fromDirFd, from.c_str(), 0);
    return {};
}

}  // namespace qxl::platform
