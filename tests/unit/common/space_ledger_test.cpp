// SPDX-License-Identifier: Apache-2.0
#include "common/space_ledger.h"

#include <gtest/gtest.h>

#include <utility>

namespace qxl {
namespace {

constexpr uint64_t kVolume = 0x5ace1ed9e5;

// Claims add up per volume, the admit rule sees what the others owe, and
// a claim gives back what it still owes however it ends: written, moved,
// released or gone.
TEST(SpaceLedger, ClaimsOweUntilWrittenOrGone) {
    uint64_t seen = 0;
    auto admitAll = [&](uint64_t owed) {
        seen = owed;
        return true;
    };
    std::optional<SpaceClaim> a = ClaimSpace(kVolume, 100, admitAll);
    ASSERT_TRUE(a);
    EXPECT_EQ(seen, 0u);
    {
        std::optional<SpaceClaim> b = ClaimSpace(kVolume, 50, admitAll);
        EXPECT_EQ(seen, 100u);
        EXPECT_EQ(OwedOn(kVolume), 150u);
        EXPECT_EQ(OwedOn(kVolume + 1), 0u);
        EXPECT_FALSE(ClaimSpace(kVolume, 1, [](uint64_t owed) { return owed < 150; }));
        EXPECT_EQ(OwedOn(kVolume), 150u) << "a refused claim takes nothing";
    }
    EXPECT_EQ(OwedOn(kVolume), 100u);
    a->Spent(30);
    EXPECT_EQ(a->Owed(), 70u);
    EXPECT_EQ(OwedOn(kVolume), 70u);
    a->Spent(1000);
    EXPECT_EQ(OwedOn(kVolume), 0u) << "never below what it claimed";
    a->Spent(0);

    SpaceClaim moved;
    {
        std::optional<SpaceClaim> c = ClaimSpace(kVolume, 40, admitAll);
        moved = std::move(*c);
    }
    EXPECT_EQ(OwedOn(kVolume), 40u);
    moved = SpaceClaim();
    EXPECT_EQ(OwedOn(kVolume), 0u);
}

}  // namespace
}  // namespace qxl
