// SPDX-License-Identifier: Apache-2.0
// Files through descriptors: move-only RAII owners and whole-file helpers.
#pragma once

#include <sys/types.h>

#include <cerrno>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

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

// A second descriptor of the same open file (dup): closed on its own.
[[nodiscard]] Fd Duplicate(int fd);

// The errno of the call that just failed, as this layer reports it.
inline std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// Bytes moved, and the error that stopped the transfer early (none when all
// bytes moved, or when a read met the end of the file).
struct IoResult {
    std::size_t bytes = 0;
    std::error_code error;
    explicit operator bool() const { return !error; }
};

// Writes all bytes, looping on short writes and EINTR. A write that moves
// nothing without an error counts as EIO.
[[nodiscard]] IoResult WriteAll(int fd, const void* data, std::size_t size);

// Reads up to size bytes, looping until size bytes, end of file or error.
[[nodiscard]] IoResult ReadFull(int fd, void* data, std::size_t size);

// The same from offset, without moving the file position: several threads
// may read one descriptor at once.
[[nodiscard]] IoResult ReadFullAt(int fd, void* data, std::size_t size, uint64_t offset);
// One read of up to size bytes; 0 bytes without an error is the end of file.
[[nodiscard]] IoResult ReadSome(int fd, void* data, std::size_t size);

// The descriptor's file position, or the error that keeps it from being told.
struct FilePosition {
    uint64_t offset = 0;
    std::error_code error;
};
[[nodiscard]] FilePosition CurrentPosition(int fd);

// Moves the descriptor's file position to offset from the start.
[[nodiscard]] std::error_code SetPosition(int fd, uint64_t offset);

// From now on every write through fd starts at the file's end (O_APPEND).
[[nodiscard]] std::error_code AppendFromNowOn(int fd);

// A descriptor just opened or created, or the error that prevented it.
struct OpenedFile {
    Fd fd;
    std::error_code error;
};

// Creates path, open for reading and writing at offset 0, only when nothing
// of that name exists (a symbolic link included): EEXIST otherwise. The
// existence test and the creation are one step, so two racing requests never
// share or overwrite a file.
[[nodiscard]] OpenedFile CreateExclusive(const std::string& path, unsigned mode);

// A number for a name that is to be new (a spool file's): from a generator
// of the calling thread, seeded from the system's random source once per
// thread and process. Names made from it are still created exclusively: a
// name that is taken is passed over for the next number.
uint32_t NameNumber();

// A new empty file created exclusively at pathFor(n) for a random n, trying
// new numbers while the name is taken. path is empty when none could be made.
struct TempFile {
    Fd fd;
    std::string path;
    std::error_code error;
};
[[nodiscard]] TempFile CreateTempFile(const std::function<std::string(uint32_t unique)>& pathFor,
                                      unsigned mode);
// The same with another way to create each candidate exclusively.
[[nodiscard]] TempFile CreateTempFileWith(
    const std::function<std::string(uint32_t unique)>& pathFor,
    const std::function<OpenedFile(const std::string& path)>& create);

// Opens an existing file for reading at its first byte.
[[nodiscard]] OpenedFile OpenForReading(const std::string& path);

struct FileStamp;

// The errno this layer reports for something that is there but is not a
// regular file or a directory: a FIFO, a socket or a device.
inline constexpr int kNotRegularFile = EINVAL;

// No error when fd is a regular file; EISDIR for a directory,
// kNotRegularFile for any other kind, or the error of fstat.
[[nodiscard]] std::error_code RegularFileError(int fd);

// The words for an error from this layer's readers ("not a regular file"
// for kNotRegularFile, else the system's text).
std::string DescribeReadError(std::error_code error);

// A file's whole content, or the error that kept it from being read.
struct FileText {
    std::optional<std::string> text;  // none when it could not be read
    std::error_code error;            // why, when there is no text

    explicit operator bool() const { return text.has_value(); }
    const std::string& operator*() const& { return *text; }
    std::string& operator*() & { return *text; }
    const std::string* operator->() const { return &*text; }
    std::string value_or(std::string_view fallback) const {
        return text ? *text : std::string(fallback);
    }
};

// The whole content of a regular file (symbolic links followed), or the
// error when it cannot be opened or read. Anything else fails at
// once with EISDIR or kNotRegularFile, without blocking: a FIFO or a device
// in a file's place never holds a reader up. With stamp, also the version of
// the file that was read (taken before the read, so a change during it shows
// as a newer version later).
FileText ReadWholeFile(const std::string& path, FileStamp* stamp = nullptr);
// The same from an open descriptor, read from its current position.
FileText ReadWholeFile(int fd, FileStamp* stamp = nullptr);

// The content of the file open as fd, read from its first byte without
// moving its position, when it is expected to hold `expected` bytes: one
// read when it does; a file that turns out longer or shorter is read to its
// end. What is not a regular file fails (ESPIPE for a FIFO, EISDIR for a
// directory), or, like a device that never ends, with EFBIG beyond
// kMostReadAtBytes; nullopt with errno set then.
std::optional<std::string> ReadWholeFileAt(int fd, std::size_t expected);
inline constexpr std::size_t kMostReadAtBytes = std::size_t(64) << 20;

// Writes content to a new file beside path and renames it over path, keeping
// path's permission bits when it exists. On any failure the original is
// untouched, the temporary removed, and the error returned.
[[nodiscard]] std::error_code ReplaceFileAtomically(const std::string& path,
                                                    std::string_view content);

bool FileExists(const std::string& path);

// What tells one version of a file from another: which file it is, its
// size, its modification time and its change time (which no program can set
// back: a rewrite that restores the modification time still moves it), and
// who may read it (a change of mode or owner moves the change time too).
struct FileStamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    int64_t changedSeconds = 0, changedNanoseconds = 0;
    uint32_t mode = 0, owner = 0, group = 0;  // st_mode (file type included), uid, gid
    bool operator==(const FileStamp&) const = default;
    bool RegularFile() const;
    // The same file with the same mode and owner: a descriptor held open on
    // the file of one stamp still stands for the file of the other, with
    // the same right to use it (a changed mode or owner may now refuse this
    // process, so such a file is opened anew).
    bool SameFileAndAccess(const FileStamp& other) const;
};
// nullopt with errno set when the file cannot be looked at.
std::optional<FileStamp> StampOf(const std::string& path);
std::optional<FileStamp> StampOf(int fd);

// Deletes a file; the error when it could not (already gone included).
std::error_code RemoveFile(const std::string& path);

// Gives the file at `from` the name `to`, in the same directory, only when
// nothing of that name exists (a symbolic link included): EEXIST otherwise,
// and nothing is replaced. The test and the naming are one step, so of two
// racing requests exactly one gets the name. Where the file system cannot
// rename without replacing (NFS), the file is hard-linked to `to` and `from`
// then removed.
[[nodiscard]] std::error_code RenameNoReplace(const std::string& from, const std::string& to);
// The same with each name relative to an open directory (AT_FDCWD: the
// working directory).
[[nodiscard]] std::error_code RenameNoReplaceAt(int fromDirFd, const std::string& from, int toDirFd,
                                                const std::string& to);

// Whether the file opens for reading (it is closed again at once). Never
// waits: a FIFO without a writer opens at once.
bool CanOpenForReading(const std::string& path);

// The directory part of a path ("." when it has none) and the last component.
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);

}  // namespace qxl::platform
