// SPDX-License-Identifier: Apache-2.0
#include "platform/uncached_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/fallback_note.h"
#include "platform/file.h"

namespace qxl::platform {
namespace {

// The alignment of buffer, offset and length a direct read may demand
// (the page size; a device's logical block is never larger).
constexpr std::size_t kDirectAlign = 4096;

std::atomic<bool> gRefused{false};

// What a file system without direct reads answers, at the open flag or at
// the read (buffer or length not to its liking).
bool Refusal(int error) { return error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP; }

struct FreeBuffer {
    void operator()(char* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<char, FreeBuffer>;

AlignedBuffer Allocate(std::size_t size) {
    return AlignedBuffer(static_cast<char*>(std::aligned_alloc(kDirectAlign, size)));
}

std::size_t RoundUp(std::size_t n) { return (n + kDirectAlign - 1) / kDirectAlign * kDirectAlign; }

// The descriptor's status flags as they were, once the read is done.
class DirectFlag {
public:
    explicit DirectFlag(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {}
    ~DirectFlag() {
        if (set_) (void)::fcntl(fd_, F_SETFL, flags_);
    }
    DirectFlag(const DirectFlag&) = delete;
    DirectFlag& operator=(const DirectFlag&) = delete;
    // 0 once the descriptor reads directly, else the errno of the refusal.
    int Set() {
        if (flags_ < 0) return errno;
        if ((flags_ & O_DIRECT) != 0) return 0;
        if (::fcntl(fd_, F_SETFL, flags_ | O_DIRECT) != 0) return errno;
        set_ = true;
        return 0;
    }

private:
    int fd_;
    int flags_;
    bool set_ = false;
};

enum class Outcome { Read, Failed, Refused };

Outcome ReadDirect(int fd, std::size_t expected, std::string& out) {
    std::size_t size = RoundUp(expected + 1);
    AlignedBuffer buffer = Allocate(size);
    if (!buffer) return Outcome::Failed;
    std::size_t got = 0;
    for (;;) {
        if (got == size) {
            if (size > kMostReadAtBytes) {
                errno = EFBIG;
                return Outcome::Failed;
            }
            AlignedBuffer larger = Allocate(size * 2);
            if (!larger) return Outcome::Failed;
            std::memcpy(larger.get(), buffer.get(), got);
            buffer = std::move(larger);
            size *= 2;
        }
        const ssize_t n = ::pread(fd, buffer.get() + got, size - got, off_t(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Refusal(errno) ? Outcome::Refused : Outcome::Failed;
        }
        got += std::size_t(n);
        // A short read is the file's end: a direct read goes on only from
        // an aligned offset.
        if (n == 0 || got % kDirectAlign != 0) break;
    }
    out.assign(buffer.get(), got);
    return Outcome::Read;
}

}  // namespace

std::optional<std::string> ReadWholeFileUncached(int fd, std::size_t expected) {
    int refused = 0;
    {
        // Asked of each file: the configuration and the state may lie on
        // different file systems.
        DirectFlag direct(fd);
        const int refusal = direct.Set();
        if (refusal == 0) {
            std::string text;
            switch (ReadDirect(fd, expected, text)) {
                case Outcome::Read: return text;
                case Outcome::Failed: return std::nullopt;
                case Outcome::Refused: refused = errno; break;
            }
        } else if (!Refusal(refusal)) {
            errno = refusal;
            return std::nullopt;
        } else {
            refused = refusal;
        }
    }
    NoteFallback(Fallback::DirectRead, refused, "shared state");
    gRefused.store(true, std::memory_order_relaxed);
    return ReadWholeFileAt(fd, expected);
}

bool DirectReadsRefused() { return gRefused.load(std::memory_order_relaxed); }

}  // namespace qxl::platform
