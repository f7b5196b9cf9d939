// SPDX-License-Identifier: Apache-2.0
// The configuration files this process reads, each parsed once per version
// of the file: a request looks at its file once (one stat) and reuses the
// parse of a version it has seen before.
//
// A version is told apart by its stamp (platform::FileStamp: file, size,
// modification and change time, mode and owner). File times come from a
// clock that moves in ticks, so a rewrite of the same length within the tick
// of the last change would keep the stamp: a version whose change time is
// not older than the moment it was looked at is used by that request only,
// and the next request reads the file again. The counter's own in-place
// writes are no exception: they are read back like any other change.
#pragma once

#include <time.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/profile.h"

namespace qxl::platform {

// What a layer above makes of one version (its typed reading): made by the
// first request that asks, then shared by every request of that version.
// A copy of the version starts without it.
class DerivedOnce {
public:
    DerivedOnce() = default;
    DerivedOnce(const DerivedOnce&) {}
    DerivedOnce& operator=(const DerivedOnce&) = delete;

    const std::shared_ptr<const void>& Get(const std::function<std::shared_ptr<const void>()>& make) const {
        std::call_once(once_, [&] { value_ = make(); });
        return value_;
    }

private:
    mutable std::once_flag once_;
    mutable std::shared_ptr<const void> value_;
};

// One version of a profile file as it was read.
struct ProfileVersion {
    enum class State {
        Missing,     // no file: every key takes its default
        Readable,    // read and parsed
        Unreadable,  // there, but cannot be read (ProfileUnreadable)
    };
    State state = State::Missing;
    ProfileEntries entries;
    std::size_t size = 0;  // bytes of the text that was parsed
    DerivedOnce derived;
};

// Whether a stamp tells its version from every later change of the file:
// the file last changed in a tick of the file-time clock that had ended by
// lookedAt (CLOCK_REALTIME_COARSE, read before the look). A change within
// that tick, or a time set ahead, may hide a later rewrite of the same
// length, so such a version is read again by the next request.
bool StampSettled(const FileStamp& stamp, const struct timespec& lookedAt);

// The current version of the file at path: one look at it, a read only when
// it is a version not seen before (or one that may still change unseen).
// Shared by every thread of the process.
std::shared_ptr<const ProfileVersion> LookAtProfile(const std::string& path);

// One request's view of a profile file: the version its first read found,
// for every read of the request, so that a request costs one look at the
// file and reads one consistent version; the next request sees any edit.
class ProfileSnapshot {
public:
    std::string Read(const std::string& path, std::string_view section, std::string_view key,
                     std::string_view defaultValue, std::size_t width);

    // The file exists but cannot be read (see ProfileUnreadable), as the
    // snapshot's version found it.
    bool Unreadable(const std::string& path);

    // The snapshot's version itself (looked at now when it has none yet).
    const std::shared_ptr<const ProfileVersion>& Version(const std::string& path);

private:
    const ProfileVersion& VersionOf(const std::string& path);

    std::string path_;
    std::shared_ptr<const ProfileVersion> version_;
};

}  // namespace qxl::platform
