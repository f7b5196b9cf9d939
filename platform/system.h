// SPDX-License-Identifier: Apache-2.0
// Small system services: the configuration and state directories, disk
// space, pauses, the OS version record and the environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "kit/extension_environment.h"

namespace qxl::platform {

// Environment variables the operator or the host sets.
using qxkit::kConfigDirVariable;
using qxkit::kDefaultConfigDir;
using qxkit::kDefaultStateDir;
using qxkit::kStateDirVariable;
inline constexpr const char* kPauseScaleVariable = "QUAXEL_PAUSE_SCALE";

// The directory holding configuration files, always ending with '/':
// $QUAXEL_CONFIG_DIR, else /etc/quaxel/. Empty only when the variable is set
// to the empty text.
std::string ConfigurationDirectory();

// The server's folder for state that must outlive a process, where the
// extension keeps what it cannot keep beside the configuration, always ending
// with '/': $QUAXEL_STATE_DIR, else /var/lib/quaxel/. Empty only when the
// variable is set to the empty text.
std::string StateDirectory();

// A process environment variable, cut to fit width bytes with its NUL.
std::optional<std::string> GetEnvironment(const char* name, std::size_t width);

// Free bytes available on the volume holding path (statvfs, 64-bit); volume,
// when given, gets the volume's identifier from the same look.
std::optional<uint64_t> FreeDiskSpace(const std::string& path, uint64_t* volume = nullptr);

// What FreeDiskSpace reports for path, given the volume's real free bytes:
// those in the shipped library; a test binary links its own definition
// (tests/support/platform_faults.h) to report a small volume that fills.
std::optional<uint64_t> ReportedFreeSpace(const std::string& path, uint64_t real);

// Sleeps milliseconds times $QUAXEL_PAUSE_SCALE (a decimal factor, default 1;
// 0 turns pauses off). Read at every call, so tests may change it.
void Pause(unsigned milliseconds);

// How long Pause(milliseconds) sleeps: the scaled length of a wait or of a
// minimum interval measured on a clock.
std::chrono::nanoseconds ScaledPause(unsigned milliseconds);

struct OsVersion {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t build = 0;
    int32_t platformId = 0;
    std::string servicePack;
};

// From uname: major.minor(.build) of the kernel release, a fixed platform
// identifier and the kernel version string; nullopt when uname fails.
std::optional<OsVersion> GetOsVersion();

// The local time of a moment, converted thread-safely.
std::tm LocalTime(std::time_t moment);

// The same moment in UTC (HTTP dates).
std::tm UtcTime(std::time_t moment);

// Fixed platform identifier reported for Linux.
inline constexpr int32_t kLinuxPlatformId = 3;

}  // namespace qxl::platform
