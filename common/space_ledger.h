// SPDX-License-Identifier: Apache-2.0
// The bytes this process's running requests were admitted with but have not
// written yet, per volume. A volume's free space counts what is already
// written; what is still to come is only here, so an admission that looks at
// the free space alone would let every upload of a burst take the same room.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace qxl {

// A request's claim on a volume: released when the object goes (the request
// ends), whatever ended it.
class SpaceClaim {
public:
    SpaceClaim() = default;
    SpaceClaim(SpaceClaim&& other) noexcept;
    SpaceClaim& operator=(SpaceClaim&& other) noexcept;
    SpaceClaim(const SpaceClaim&) = delete;
    SpaceClaim& operator=(const SpaceClaim&) = delete;
    ~SpaceClaim() { Release(); }

    bool Held() const { return held_; }
    uint64_t Volume() const { return volume_; }
    // Bytes still owed: claimed and not yet written.
    uint64_t Owed() const { return owed_; }
    // bytes reached the volume: its free space shows them from now on.
    void Spent(uint64_t bytes);
    // bytes more to come (of a body whose length was not known).
    void Grow(uint64_t bytes);
    void Release();

private:
    friend std::optional<SpaceClaim> ClaimSpace(uint64_t, uint64_t,
                                                const std::function<bool(uint64_t)>&);
    friend std::optional<SpaceClaim> ClaimSpaceOnLookedVolume(
        uint64_t,
        const std::function<std::optional<uint64_t>(const std::function<uint64_t(uint64_t)>&)>&);
    bool held_ = false;
    uint64_t volume_ = 0;
    uint64_t owed_ = 0;
};

// Claims bytes on volume when admit(owed by every other claim on it) says
// they fit; the look and the claim are one step for the whole process, so
// two requests never both take the last room. nullopt when refused.
std::optional<SpaceClaim> ClaimSpace(uint64_t volume, uint64_t bytes,
                                     const std::function<bool(uint64_t owedByOthers)>& admit);

// As ClaimSpace, where the look that judges the room also finds the volume
// (one look at it, under the ledger's lock): judge gets what the claims on a
// volume owe, and gives the volume it admits the bytes on, or nullopt.
std::optional<SpaceClaim> ClaimSpaceOnLookedVolume(
    uint64_t bytes,
    const std::function<std::optional<uint64_t>(const std::function<uint64_t(uint64_t volume)>& owedOn)>& judge);

// Bytes every claim on volume still owes.
uint64_t OwedOn(uint64_t volume);

}  // namespace qxl
