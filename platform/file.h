// Files through descriptors: move-only RAII owners and whole-file helpers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qxl::platform {

// Owns one descriptor; closes it exactly once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int Release();
    // Closes now; returns false when close reported an error (never retried).
    bool Close();

private:
    int fd_ = -1;
};

// Writes all bytes, looping on short writes and EINTR. Returns the number of
// bytes written (less than size only on error; errno then holds the cause).
std::size_t WriteAll(int fd, const void* data, std::size_t size);

// Reads up to size bytes, looping until size bytes, end of file or error.
// Returns the bytes read, or -1 on error (errno holds the cause).
ssize_t ReadFull(int fd, void* data, std::size_t size);

struct FileStamp;

// The whole content of a file; nullopt when it cannot be opened or read.
// With stamp, also the version of the file that was read (taken before the
// read, so a change during it shows as a newer version later).
std::optional<std::string> ReadWholeFile(const std::string& path, FileStamp* stamp = nullptr);
// The same from an open descriptor, read from its current position.
std::optional<std::string> ReadWholeFile(int fd, FileStamp* stamp = nullptr);

// Writes content to a new file beside path and renames it over path, keeping
// path's permission bits when it exists. Returns false on any failure (the
// original is then untouched and the temporary removed).
bool ReplaceFileAtomically(const std::string& path, std::string_view content);

// Opens for appending (created 0644 when missing); -1 descriptor on failure.
Fd OpenForAppend(const std::string& path);

// Appends one line with a single write, so lines of parallel writers never
// interleave. Failures are silent: the line is lost.
void AppendLine(const std::string& path, std::string_view line);

bool FileExists(const std::string& path);

// What tells one version of a file from another.
struct FileStamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> StampOf(const std::string& path);
std::optional<FileStamp> StampOf(int fd);

// Deletes a file; false when it could not (already gone included).
bool RemoveFile(const std::string& path);

// Whether the file opens for reading (it is closed again at once).
bool CanOpenForReading(const std::string& path);

// The directory part of a path ("." when it has none) and the last component.
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);

}  // namespace qxl::platform
