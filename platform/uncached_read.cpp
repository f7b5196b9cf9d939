// SPDX-License-Identifier: Apache-2.0
#include "platform/uncached_read.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "kit/ascii.h"
#include "platform/fallback_note.h"
#include "platform/file.h"

namespace qxl::platform {
namespace {

// The alignment of buffer, offset and length a direct read may demand
// (the page size; a device's logical block is never larger).
constexpr std::size_t kDirectAlign = 4096;

std::atomic<bool> gRefused{false};
std::atomic<uint64_t> gDirectReads{0};

// This process's own writes of shared state begun and done (OwnWrite).
std::atomic<uint64_t> gOwnWritesBegun{0};
std::atomic<uint64_t> gOwnWritesDone{0};

// How long a read waits for an own write it overlapped: a few yields, then
// short pauses (a writer whose thread lost its core), about a millisecond
// in all, which is less than a read past the cache costs; and how many more
// reads a mismatch nothing here explains gets (another process's write).
constexpr int kRereadsYielding = 4;
constexpr int kOthersRereads = 3;
constexpr int kMostRereads = 40;
constexpr std::chrono::microseconds kRereadPause{25};

// Beside the content of each shared file, the digest of what its last writer
// wrote: extended attributes are kept current by the file systems whose
// cached pages are not (ceph-fuse), and cost no read of the data.
constexpr char kDigestAttribute[] = "user.quaxel.digest";
constexpr std::size_t kDigestSize = 16;

// MurmurHash64A over the bytes, in hex: which version of the file, not a
// secret; eight bytes a step, so that a configuration's digest costs about
// a microsecond.
std::string DigestOf(std::string_view text) {
    constexpr uint64_t m = 0xc6a4a7935bd1e995ull;
    constexpr int r = 47;
    uint64_t h = 0x51a8e1d0c3b2a9f7ull ^ (uint64_t(text.size()) * m);
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t k;
        std::memcpy(&k, text.data() + i, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    if (i < text.size()) {
        uint64_t k = 0;
        std::memcpy(&k, text.data() + i, text.size() - i);
        h ^= k;
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    std::string out(kDigestSize, '0');
    for (std::size_t j = kDigestSize; j-- > 0; h >>= 4) out[j] = qxkit::kLowerHexDigits[h & 15];
    return out;
}

bool NoAttributes(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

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

// Past the page cache where the file system takes it, else through it.
std::optional<std::string> ReadDirectly(int fd, std::size_t expected) {
    int refused = 0;
    // Through an open file of its own where it can: O_DIRECT belongs to the
    // open file, which other threads may be reading through meanwhile with
    // buffers a direct read refuses.
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    if (Fd direct(::open(own.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NONBLOCK)); direct) {
        std::string text;
        switch (ReadDirect(direct.Get(), expected, text)) {
            case Outcome::Read: return text;
            case Outcome::Failed: return std::nullopt;
            case Outcome::Refused: refused = errno; break;
        }
    } else if (Refusal(errno)) {
        refused = errno;
    } else {
        // No /proc: the descriptor's own open file, for this read.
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
    NoteFallback(Fallback::DirectRead, std::error_code(refused, std::generic_category()),
                 "shared state");
    gRefused.store(true, std::memory_order_relaxed);
    return ReadWholeFileAt(fd, expected);
}

}  // namespace

std::optional<std::string> ReadWholeFileUncached(int fd, std::size_t expected) {
    std::optional<std::string> text;
    ssize_t n = -1;
    int othersRereads = 0;
    for (int attempt = 0;; ++attempt) {
        const uint64_t doneBefore = gOwnWritesDone.load();
        const bool writingBefore = gOwnWritesBegun.load() != doneBefore;
        text = ReadWholeFileAt(fd, expected);
        if (!text) return text;
        if (attempt == 0) BetweenStateReadAndDigest();
        char digest[kDigestSize + 1];
        n = ::fgetxattr(fd, kDigestAttribute, digest, sizeof digest);
        // The cached pages hold what the last writer wrote.
        if (n == ssize_t(kDigestSize) && std::string_view(digest, kDigestSize) == DigestOf(*text))
            return text;
        // No digest at all: an editor's version, which another read won't change.
        if (n != ssize_t(kDigestSize)) break;
        // A writer puts its bytes first and their digest after: a read
        // between the two is read again, since a read past the cache waits
        // for the disk to take the file's dirty pages. One that overlapped a
        // write of this process's own (the counter's step on another thread)
        // waits for it to end; another process's write gets a few tries.
        // What still does not match is pages the file system kept stale.
        const uint64_t doneAfter = gOwnWritesDone.load();
        const bool overlapped = writingBefore || doneAfter != doneBefore || gOwnWritesBegun.load() != doneAfter;
        if (!overlapped && ++othersRereads > kOthersRereads) break;
        if (attempt >= kMostRereads) break;
        if (attempt < kRereadsYielding) std::this_thread::yield();
        else std::this_thread::sleep_for(kRereadPause);
    }
    if (n < 0 && NoAttributes(errno))
        NoteFallback(Fallback::StateDigest, LastError(), "shared state");
    // Changed by someone who left no digest (an editor), or the pages are
    // stale: read past them, and drop them, so that later reads and partial
    // writes through the cache start from this version.
    gDirectReads.fetch_add(1, std::memory_order_relaxed);
    std::optional<std::string> fresh = ReadDirectly(fd, expected);
    if (fresh) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return fresh;
}

OwnWrite::OwnWrite() { gOwnWritesBegun.fetch_add(1); }

OwnWrite::~OwnWrite() { gOwnWritesDone.fetch_add(1); }

uint64_t ReadsPastTheCache() { return gDirectReads.load(std::memory_order_relaxed); }

// Weak: a test binary's own definition takes its place.
__attribute__((weak)) void BetweenStateReadAndDigest() {}

void NoteOwnWrite(int fd, std::string_view content) {
    const std::string digest = DigestOf(content);
    (void)::fsetxattr(fd, kDigestAttribute, digest.data(), digest.size(), 0);
}

bool DirectReadsRefused() { return gRefused.load(std::memory_order_relaxed); }

}  // namespace qxl::platform
