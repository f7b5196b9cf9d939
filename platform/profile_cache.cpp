// SPDX-License-Identifier: Apache-2.0
#include "platform/profile_cache.h"

#include <fcntl.h>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include "platform/file.h"
#include "platform/uncached_read.h"

namespace qxl::platform {
namespace {

// What the process knows of one file.
struct Known {
    // The version read last, and its stamp when later looks may reuse it.
    std::shared_ptr<const ProfileVersion> version;
    std::optional<FileStamp> reusableAs;
    // The file held open since it was last opened, and what it was then: a
    // later version of the same file with the same mode and owner is read
    // through it, without an open and a close. Shared with the reads under
    // way, which run outside the lock.
    std::shared_ptr<const Fd> fd;
    FileStamp opened;
};

// Configuration paths follow from the hosts' mounts; the bound only keeps a
// host with a path per request from holding a descriptor for each.
constexpr std::size_t kMostFiles = 64;

std::mutex gMutex;
std::map<std::string, Known, std::less<>> gKnown;

std::shared_ptr<const ProfileVersion> Fixed(ProfileVersion::State state) {
    static const auto missing =
        std::make_shared<const ProfileVersion>(ProfileVersion{ProfileVersion::State::Missing, {}, 0, {}});
    static const auto unreadable =
        std::make_shared<const ProfileVersion>(ProfileVersion{ProfileVersion::State::Unreadable, {}, 0, {}});
    return state == ProfileVersion::State::Missing ? missing : unreadable;
}

// The clock file times are taken from: it moves in ticks, and a file
// changed within the current tick carries the tick's time.
struct timespec CoarseNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

void Forget(std::string_view path) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (auto it = gKnown.find(path); it != gKnown.end()) gKnown.erase(it);
}

// The text of the file at path, whose stamp `now` was just taken: through
// held, the process's open descriptor, when it is the same file, else opened
// anew (then held says what was opened). nullopt with errno set when it
// cannot be read.
std::optional<std::string> ReadText(const std::string& path, Known& held, const FileStamp& now) {
    if (held.fd && held.opened.SameFileAndAccess(now))
        return ReadWholeFileUncached(held.fd->Get(), std::size_t(now.size));
    held.fd.reset();
    // Without blocking: whatever took the file's place since the look, a
    // FIFO without a writer included, is refused below instead of waited on.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    std::optional<FileStamp> opened = StampOf(fd.Get());
    if (!opened) return std::nullopt;
    if (!opened->RegularFile()) {
        errno = kNotRegularFile;
        return std::nullopt;
    }
    // Past the page cache: a new stamp of a file another client of a shared
    // file system wrote may come with this client's old pages of it.
    std::optional<std::string> text = ReadWholeFileUncached(fd.Get(), std::size_t(opened->size));
    if (text) {
        held.fd = std::make_shared<const Fd>(std::move(fd));
        held.opened = *opened;
    }
    return text;
}

}  // namespace

bool StampSettled(const FileStamp& stamp, const struct timespec& lookedAt) {
    if (stamp.changedSeconds != int64_t(lookedAt.tv_sec)) return stamp.changedSeconds < int64_t(lookedAt.tv_sec);
    return stamp.changedNanoseconds < int64_t(lookedAt.tv_nsec);
}

std::shared_ptr<const ProfileVersion> LookAtProfile(const std::string& path) {
    using State = ProfileVersion::State;
    // Taken before the look: a change after this moment has a later time.
    const struct timespec lookedAt = CoarseNow();
    const std::optional<FileStamp> now = StampOf(path);
    if (!now || !now->RegularFile()) {
        const State state = !now && errno == ENOENT ? State::Missing : State::Unreadable;
        Forget(path);
        return Fixed(state);
    }

    // The read and the parse run outside the lock: the counter's step changes
    // the file on every upload, so most looks read it, and one waiting for
    // the disk must not hold up the others.
    Known held;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        auto it = gKnown.find(path);
        if (it != gKnown.end()) {
            if (it->second.version && it->second.reusableAs == *now) return it->second.version;
            held.fd = it->second.fd;
            held.opened = it->second.opened;
        }
    }
    const std::shared_ptr<const Fd> heldBefore = held.fd;
    std::optional<std::string> text = ReadText(path, held, *now);
    if (!text) {
        // Gone since the look: as if the look had found nothing.
        const State state = errno == ENOENT ? State::Missing : State::Unreadable;
        Forget(path);
        return Fixed(state);
    }
    // Read after the look: the text is at least as new as the stamp, so a
    // change in between shows as another stamp at the next look.
    auto version = std::make_shared<const ProfileVersion>(
        ProfileVersion{State::Readable, ParseProfileEntries(*text), text->size(), {}});
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gKnown.find(path);
    if (it == gKnown.end()) {
        if (gKnown.size() >= kMostFiles) gKnown.clear();
        it = gKnown.emplace(path, Known{}).first;
    }
    Known& known = it->second;
    // Reads that overlap may finish in any order; a version kept that is not
    // the newest only costs the next look a read.
    known.version = version;
    known.reusableAs = StampSettled(*now, lookedAt) ? now : std::nullopt;
    if (held.fd != heldBefore) {
        known.fd = std::move(held.fd);
        known.opened = held.opened;
    }
    return version;
}

const ProfileVersion& ProfileSnapshot::VersionOf(const std::string& path) {
    if (!version_ || path != path_) {
        version_ = LookAtProfile(path);
        path_ = path;
    }
    return *version_;
}

std::string ProfileSnapshot::Read(const std::string& path, std::string_view section,
                                  std::string_view key, std::string_view defaultValue,
                                  std::size_t width) {
    return LookUpProfileEntry(VersionOf(path).entries, section, key, defaultValue, width);
}

const std::shared_ptr<const ProfileVersion>& ProfileSnapshot::Version(const std::string& path) {
    VersionOf(path);
    return version_;
}

bool ProfileSnapshot::Unreadable(const std::string& path) {
    return VersionOf(path).state == ProfileVersion::State::Unreadable;
}

}  // namespace qxl::platform
