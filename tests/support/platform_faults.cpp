// SPDX-License-Identifier: Apache-2.0
#include "tests/support/platform_faults.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace qxl::platform {
namespace {

struct Injection {
    std::atomic<int> skip{0};
    std::atomic<int> count{0};
    std::atomic<int> error{0};  // 0: the call is shortened instead
    std::atomic<std::size_t> limit{0};
    std::atomic<int> killSkip{-1};  // calls left before the one that kills; -1: none
};

std::array<Injection, std::size_t(Call::Count)> gInjections;
std::atomic<bool> gArmed{false};

std::function<void()> gBetweenReadAndDigest;

std::mutex gFreeSpaceMutex;
std::function<std::optional<uint64_t>(const std::string&, uint64_t)> gFreeSpace;

void Arm(Call call, int error, std::size_t limit, int skip, int count) {
    Injection& f = gInjections[std::size_t(call)];
    f.error = error;
    f.limit = limit;
    f.skip = skip;
    f.count = count;
    gArmed = true;
}

}  // namespace

// Takes the place of the library's weak definition in every test binary.
CallFault BeforeCall(Call call, std::size_t* size) {
    if (!gArmed.load(std::memory_order_relaxed)) return CallFault::None;
    Injection& f = gInjections[std::size_t(call)];
    if (f.killSkip.load() >= 0 && f.killSkip-- == 0) ::raise(SIGKILL);
    if (f.count.load() <= 0) return CallFault::None;
    if (f.skip.load() > 0) {
        --f.skip;
        return CallFault::None;
    }
    --f.count;
    if (const int error = f.error.load(); error != 0) {
        errno = error;
        return CallFault::Fail;
    }
    if (size != nullptr) *size = std::min(*size, f.limit.load());
    return CallFault::Shorten;
}

// Takes the place of the library's weak definition in every test binary.
std::optional<uint64_t> ReportedFreeSpace(const std::string& path, uint64_t real) {
    std::lock_guard<std::mutex> lock(gFreeSpaceMutex);
    if (gFreeSpace) return gFreeSpace(path, real);
    return real;
}

// Takes the place of the library's weak definition in every test binary.
void BetweenStateReadAndDigest() {
    if (gBetweenReadAndDigest) gBetweenReadAndDigest();
}

namespace seam {

void FailCall(Call call, int error, int skip, int count) { Arm(call, error, 0, skip, count); }

void ShortenCall(Call call, std::size_t maxBytes, int skip, int count) {
    Arm(call, 0, maxBytes, skip, count);
}

void KillAt(Call call, int skip) {
    gInjections[std::size_t(call)].killSkip = skip;
    gArmed = true;
}

void ClearFailures() {
    for (Injection& f : gInjections) {
        f.count = 0;
        f.killSkip = -1;
    }
    gArmed = false;
}

void ReportFreeSpace(
    std::function<std::optional<uint64_t>(const std::string& path, uint64_t real)> free) {
    std::lock_guard<std::mutex> lock(gFreeSpaceMutex);
    gFreeSpace = std::move(free);
}

void BetweenReadAndDigest(std::function<void()> step) { gBetweenReadAndDigest = std::move(step); }

}  // namespace seam
}  // namespace qxl::platform
