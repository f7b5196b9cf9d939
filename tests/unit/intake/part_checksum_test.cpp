// SPDX-License-Identifier: Apache-2.0
#include "intake/part_checksum.h"

#include <gtest/gtest.h>

#include <random>

namespace qxl {
namespace {

// However the passed bytes arrive, the digest is that of the data without
// the CR LF that ends it.
TEST(PartChecksum, HoldsBackTheLineEndBeforeTheDelimiter) {
    std::mt19937 random(16);
    const std::string datas[] = {"", "x", "\r\n", "ab\r\n\r\n", std::string(70000, '\n'),
                                 std::string(200, 'q')};
    for (const std::string& data : datas) {
        const std::string passed = data + "\r\n";
        const std::string expected = Sha256::HexOf(data);
        for (int round = 0; round < 50; ++round) {
            PartChecksum checksum;
            std::size_t at = 0;
            while (at < passed.size()) {
                // Mostly tiny pieces, where the held bytes move one by one.
                std::size_t piece = random() % 4 == 0 ? random() % 5000 : random() % 4;
                piece = std::min(piece, passed.size() - at);
                checksum.Add(std::string_view(passed).substr(at, piece));
                at += piece;
            }
            ASSERT_EQ(checksum.FinishHex(), expected) << data.size() << " bytes, round " << round;
        }
    }
}

TEST(PartChecksum, StartsOverForTheNextPart) {
    PartChecksum checksum;
    checksum.Add("first\r\n");
    EXPECT_EQ(checksum.FinishHex(), Sha256::HexOf("first"));
    checksum.Add("second");
    checksum.Add("\r\n");
    EXPECT_EQ(checksum.FinishHex(), Sha256::HexOf("second"));
}

}  // namespace
}  // namespace qxl
