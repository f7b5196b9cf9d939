// SPDX-License-Identifier: Apache-2.0
// Fault injection for the system calls behind platform/syscall.h and the
// free space platform/system.h reports, linked into the test binaries only
// (platform_faults.cpp replaces the library's platform::BeforeCall and
// platform::ReportedFreeSpace).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/syscall.h"
#include "platform/system.h"

namespace qxl::platform::seam {

// Process-wide; tests that use it run serially. After `skip` more calls of
// `call` behave normally, the next `count`:
// - FailCall: fail with errno `error`;
// - ShortenCall: move at most maxBytes bytes (Read, Write and CopyRange; a
//   real call with the smaller size, so the bytes that move are real).
void FailCall(Call call, int error, int skip = 0, int count = 1);
void ShortenCall(Call call, std::size_t maxBytes, int skip = 0, int count = 1);
// After `skip` more calls of `call`, the next one kills the whole process
// with SIGKILL before it runs: a crash at exactly that point, for a test
// that runs the request in a child process.
void KillAt(Call call, int skip = 0);
void ClearFailures();

// FreeDiskSpace reports what free(path, the volume's real free bytes)
// returns instead (a small volume that fills as files are written, say); an
// empty function ends it.
void ReportFreeSpace(
    std::function<std::optional<uint64_t>(const std::string& path, uint64_t real)> free);

// step runs once in every ReadWholeFileUncached, between its first read of
// the bytes and its look at their digest (empty: none). Not for use while
// other threads read.
void BetweenReadAndDigest(std::function<void()> step);

}  // namespace qxl::platform::seam
