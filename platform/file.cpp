#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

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

bool Fd::Close() {
    if (fd_ < 0) return true;
    // Not retried on EINTR: the descriptor is gone either way on Linux.
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

std::size_t WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = SysWrite(fd, p + done, size - done);
        if (n < 0) break;
        if (n == 0) break;
        done += std::size_t(n);
    }
    return done;
}

ssize_t ReadFull(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = SysRead(fd, p + done, size - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += std::size_t(n);
    }
    return ssize_t(done);
}

std::optional<std::string> ReadWholeFile(const std::string& path, FileStamp* stamp) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return ReadWholeFile(fd.Get(), stamp);
}

std::optional<std::string> ReadWholeFile(int fd, FileStamp* stamp) {
    std::string content;
    std::optional<std::size_t> expected;
    if (stamp) {
        std::optional<FileStamp> version = StampOf(fd);
        if (!version) return std::nullopt;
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
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, std::size_t(n));
    }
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

bool ReplaceFileAtomically(const std::string& path, std::string_view content) {
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    std::random_device rd;
    std::string temp;
    Fd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = DirName(path) + "/." + BaseName(path) + "." + std::to_string(rd()) + ".tmp";
        fd = Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd && errno != EEXIST) return false;
    }
    if (!fd) return false;
    bool ok = WriteAll(fd.Get(), content.data(), content.size()) == content.size();
    ok = ok && ::fchmod(fd.Get(), mode) == 0;
    ok = fd.Close() && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

Fd OpenForAppend(const std::string& path) {
    return Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

void AppendLine(const std::string& path, std::string_view line) {
    Fd fd = OpenForAppend(path);
    if (!fd) return;
    // O_APPEND makes the single write land whole at the end of the file.
    WriteAll(fd.Get(), line.data(), line.size());
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace qxl::platform

namespace qxl::platform {

namespace {

FileStamp StampFrom(const struct stat& st) {
    return FileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                     int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
}

}  // namespace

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

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool CanOpenForReading(const std::string& path) {
    return bool(Fd(SysOpen(path.c_str(), O_RDONLY)));
}

}  // namespace qxl::platform
