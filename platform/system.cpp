// SPDX-License-Identifier: Apache-2.0
#include "platform/system.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/text.h"
#include "common/widths.h"
#include "platform/file.h"

namespace qxl::platform {

// Reads the process environment, the disk, the clock and the kernel release through C library
// calls and turns them into plain values. An unset variable gives nullopt and an empty one the
// empty text, so the two directory functions use their defaults only when the variable is unset.
// Nothing is cached here: a changed variable counts from the next call.
std::optional<std::string> GetEnvironment(const char* name, std::size_t width) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return CutToWidth(value, width);
}

std::string ConfigurationDirectory() {
    std::string dir = GetEnvironment(kConfigDirVariable, width::kConfigurationPath).value_or(kDefaultConfigDir);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

std::string StateDirectory() {
    std::string dir = GetEnvironment(kStateDirVariable, width::kStateDirectory).value_or(kDefaultStateDir);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// Weak: a test binary's own definition takes its place.
__attribute__((weak)) std::optional<uint64_t> ReportedFreeSpace(const std::string&, uint64_t real) {
    return real;
}

std::optional<uint64_t> FreeDiskSpace(const std::string& path, uint64_t* volume) {
    // A directory that does not exist yet lives on the volume of its nearest
    // existing ancestor; its absence is reported later, when a file is made.
    std::string probe = path.empty() ? std::string(".") : path;
    struct statvfs st {};
    while (::statvfs(probe.c_str(), &st) != 0) {
        if (probe == "/" || probe == ".") return std::nullopt;
        probe = DirName(probe);
    }
    if (volume != nullptr) *volume = uint64_t(st.f_fsid);
    // f_frsize is the unit of f_bavail; f_bsize is only the preferred I/O size.
    const uint64_t free = uint64_t(st.f_frsize) * uint64_t(st.f_bavail);
    return ReportedFreeSpace(path, free);
}

std::chrono::nanoseconds ScaledPause(unsigned milliseconds) {
    double scale = 1.0;
    if (const char* text = std::getenv(kPauseScaleVariable)) {
        char* end = nullptr;
        double parsed = std::strtod(text, &end);
        // Text without a number, a negative or a NaN keeps scale 1; trailing text is ignored, so
        // 0.5x counts as 0.5.
        if (end != text && parsed >= 0) scale = parsed;
    }
    // 250 ms at scale 0.5 gives 1.25e8 ns.
    const double ns = double(milliseconds) * scale * 1e6;
    // Written as a negation so that NaN, from 0 ms times an infinite scale, also gives no pause.
    if (!(ns > 0)) return std::chrono::nanoseconds(0);
    // An absurd scale still sleeps a bounded (if long) time.
    return std::chrono::nanoseconds(int64_t(std::min(ns, 1e18)));
}

void Pause(unsigned milliseconds) {
    const auto length = ScaledPause(milliseconds);
    if (length.count() > 0) std::this_thread::sleep_for(length);
}

std::tm LocalTime(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}

std::tm UtcTime(std::time_t moment) {
    std::tm utc{};
    gmtime_r(&moment, &utc);
    return utc;
}

std::optional<OsVersion> GetOsVersion() {
    struct utsname u {};
    if (::uname(&u) != 0) return std::nullopt;
    OsVersion v;
    std::string_view release = u.release;
    v.major = LeadingInt(release);
    std::size_t dot = release.find('.');
    if (dot != std::string_view::npos) {
        release.remove_prefix(dot + 1);
        v.minor = LeadingInt(release);
        // A dash ends the minor number as well as a dot: 6.8.0-45 gives build 0, 6.8-45 gives 45.
        // Parts the release lacks stay 0.
        dot = release.find_first_of(".-");
        if (dot != std::string_view::npos) v.build = LeadingInt(release.substr(dot + 1));
    }
    v.platformId = kLinuxPlatformId;
    v.servicePack = u.version;
    return v;
}

}  // namespace qxl::platform
