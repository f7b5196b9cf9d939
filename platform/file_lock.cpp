// SPDX-License-Identifier: Apache-2.0
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <utility>

#include "platform/spool_mark.h"
#include "platform/uncached_read.h"

namespace qxl::platform {
namespace {

// The size of the note this process last read or wrote through any lock
// file: the next read expects it, so that it takes one read where nobody
// wrote another length since (only a hint: a note of another size is read
// whole all the same). Each request has lock files of its own.
std::atomic<std::size_t> gLastNoteSize{256};

}  // namespace

// The source is left with -1, so of the two holds only the new one will unlock. The error is
// copied and stays readable in both.
FileLockHold::FileLockHold(FileLockHold&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

FileLockHold& FileLockHold::operator=(FileLockHold&& other) noexcept {
    // Without this test a self-move would release the lock and then take over -1.
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
    }
    return *this;
}

void FileLockHold::Release() {
    // This unlocks without closing: the descriptor belongs to the LockFile, which reuses it for
    // the next lock. Setting fd_ to -1 makes a second call do nothing.
    if (fd_ >= 0) ::flock(std::exchange(fd_, -1), LOCK_UN);
}

std::error_code LockFile::Open(const std::string& path) {
    if (fd_ && path == path_) return {};
    // When the path changes, this assignment closes the earlier descriptor, so a hold on the
    // earlier path must be gone by then.
    fd_ = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    path_ = path;
    return fd_ ? std::error_code() : LastError();
}

FileLockHold LockFile::Lock(const std::string& path) {
    FileLockHold hold;
    if (std::error_code error = Open(path)) {
        hold.error_ = error;
        return hold;
    }
    if (!LockExclusively(fd_.Get())) {
        hold.error_ = LastError();
        return hold;
    }
    hold.fd_ = fd_.Get();
    return hold;
}

std::optional<std::string> LockFile::Content() const {
    if (!fd_) return std::nullopt;
    // What the last holder wrote, on whichever host it ran.
    std::optional<std::string> text =
        ReadWholeFileUncached(fd_.Get(), gLastNoteSize.load(std::memory_order_relaxed));
    if (text) gLastNoteSize.store(text->size(), std::memory_order_relaxed);
    return text;
}

bool LockFile::SetContent(std::string_view content, std::optional<std::size_t> previousSize) const {
    if (!fd_) return false;
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pwrite(fd_.Get(), content.data() + done, content.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    // A note of the same length (the usual step) leaves nothing to cut.
    const bool longerBefore = !previousSize || *previousSize > content.size();
    if (longerBefore && ::ftruncate(fd_.Get(), off_t(content.size())) != 0) return false;
    NoteOwnWrite(fd_.Get(), content);
    gLastNoteSize.store(content.size(), std::memory_order_relaxed);
    return true;
}

namespace {

bool FlockWaiting(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace

bool MarkInUse(int fd) { return FlockWaiting(fd, LOCK_SH); }

bool LockExclusively(int fd) { return FlockWaiting(fd, LOCK_EX); }

bool RemoveIfStaleSpool(const std::string& path, std::chrono::seconds maxAge) {
    // O_NOFOLLOW makes a symbolic link fail here, and O_NONBLOCK keeps a FIFO from holding up the
    // open until the type check rejects it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    // An age of exactly maxAge still counts as fresh, and so does a modification time in the
    // future, whose age is negative.
    if (std::chrono::system_clock::now() - changed <= maxAge) return false;
    // Asked of the file just opened, not of the name: whatever the name
    // stood for a moment ago, this file is what would go.
    if (!HasSpoolMark(fd.Get())) return false;
    // A live upload holds its lock from the moment it created the file.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return false;
    return ::unlink(path.c_str()) == 0;
}

std::optional<int64_t> StepLockedNumber(
    const std::string& path, const std::function<int64_t(std::optional<int64_t>)>& step) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return std::nullopt;
    int rc;
    do {
        rc = ::flock(fd.Get(), LOCK_EX);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return std::nullopt;
    // The lock goes with the descriptor when it closes. The number is read
    // past the page cache: what the last holder wrote, on whichever host.
    const std::optional<std::string> text = ReadWholeFileUncached(fd.Get(), 32);
    if (!text) return std::nullopt;
    const std::size_t n = text->size();
    std::optional<int64_t> last;
    int64_t value = 0;
    if (auto [end, ec] = std::from_chars(text->data(), text->data() + n, value);
        ec == std::errc() && end != text->data())
        last = value;
    const int64_t next = step(last);
    char out[32];
    auto written = std::to_chars(out, out + sizeof out, next);
    const std::size_t size = std::size_t(written.ptr - out);
    if (::pwrite(fd.Get(), out, size, 0) != ssize_t(size)) return std::nullopt;
    // Only a shorter number leaves bytes of the last one behind.
    if (n > size && ::ftruncate(fd.Get(), off_t(size)) != 0) return std::nullopt;
    NoteOwnWrite(fd.Get(), std::string_view(out, size));
    return next;
}

}  // namespace qxl::platform
