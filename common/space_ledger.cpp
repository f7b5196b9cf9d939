// SPDX-License-Identifier: Apache-2.0
#include "common/space_ledger.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace qxl {
namespace {

// Keeps one process-wide table of bytes promised but not yet written, per volume, under a single
// mutex. The claim functions ask their callback about the room and book the bytes within one hold
// of that lock. The SpaceClaim they return adds to the entry through Grow, takes from it through
// Spent, and gives back its remaining owed_ in Release.
std::mutex gLedgerMutex;
std::map<uint64_t, uint64_t> gOwed;  // volume -> bytes owed; no entry at 0

// The caller holds gLedgerMutex. The subtraction is clamped because an unsigned total would wrap.
void TakeBack(uint64_t volume, uint64_t bytes) {
    if (bytes == 0) return;
    auto it = gOwed.find(volume);
    if (it == gOwed.end()) return;
    it->second -= std::min(it->second, bytes);
    if (it->second == 0) gOwed.erase(it);
}

}  // namespace

SpaceClaim::SpaceClaim(SpaceClaim&& other) noexcept
    : held_(std::exchange(other.held_, false)),
      volume_(other.volume_),
      owed_(std::exchange(other.owed_, 0)) {}

SpaceClaim& SpaceClaim::operator=(SpaceClaim&& other) noexcept {
    if (this != &other) {
        // Hands back the old claim before its volume and bytes are overwritten; they would
        // otherwise stay owed.
        Release();
        held_ = std::exchange(other.held_, false);
        volume_ = other.volume_;
        owed_ = std::exchange(other.owed_, 0);
    }
    return *this;
}

void SpaceClaim::Spent(uint64_t bytes) {
    if (!held_) return;
    // With 100 owed, Spent(130) takes back 100, so the shares of other claims stay untouched.
    bytes = std::min(bytes, owed_);
    std::lock_guard<std::mutex> lock(gLedgerMutex);
    TakeBack(volume_, bytes);
    owed_ -= bytes;
}

void SpaceClaim::Grow(uint64_t bytes) {
    if (!held_ || bytes == 0) return;
    std::lock_guard<std::mutex> lock(gLedgerMutex);
    gOwed[volume_] += bytes;
    owed_ += bytes;
}

void SpaceClaim::Release() {
    if (!held_) return;
    std::lock_guard<std::mutex> lock(gLedgerMutex);
    TakeBack(volume_, owed_);
    owed_ = 0;
    held_ = false;
}

std::optional<SpaceClaim> ClaimSpace(uint64_t volume, uint64_t bytes,
                                     const std::function<bool(uint64_t)>& admit) {
    std::lock_guard<std::mutex> lock(gLedgerMutex);
    const auto it = gOwed.find(volume);
    // admit runs with the mutex held and must not call OwedOn or another function that locks it.
    if (!admit(it == gOwed.end() ? 0 : it->second)) return std::nullopt;
    SpaceClaim claim;
    claim.held_ = true;
    claim.volume_ = volume;
    claim.owed_ = bytes;
    if (bytes > 0) gOwed[volume] += bytes;
    return claim;
}

std::optional<SpaceClaim> ClaimSpaceOnLookedVolume(
    uint64_t bytes,
    const std::function<std::optional<uint64_t>(const std::function<uint64_t(uint64_t)>&)>& judge) {
    std::lock_guard<std::mutex> lock(gLedgerMutex);
    // judge reads the table through this lambda, which relies on the lock already taken above.
    const std::optional<uint64_t> volume = judge([](uint64_t on) {
        const auto it = gOwed.find(on);
        return it == gOwed.end() ? uint64_t(0) : it->second;
    });
    if (!volume) return std::nullopt;
    SpaceClaim claim;
    claim.held_ = true;
    claim.volume_ = *volume;
    claim.owed_ = bytes;
    if (bytes > 0) gOwed[*volume] += bytes;
    return claim;
}

uint64_t OwedOn(uint64_t volume) {
    std::lock_guard<std::mutex> lock(gLedgerMutex);
    const auto it = gOwed.find(volume);
    return it == gOwed.end() ? 0 : it->second;
}

}  // namespace qxl
