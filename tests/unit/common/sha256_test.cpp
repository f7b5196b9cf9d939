// SPDX-License-Identifier: Apache-2.0
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace qxl {
namespace {

// FIPS 180-2 examples and the digest of one million "a".
TEST(Sha256, KnownVectors) {
    // The 56-byte message leaves no room in its 64-byte block for the padding byte and the 8-byte
    // length, so a second block is needed. The last message is built with an explicit length
    // because it starts with a zero byte.
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string("\0\r\n\xff", 4),
         "d0585d080e1306012af277c93878dfdff7c00b3e8602893d8361bbcc6e8a791c"},
    };
    for (const auto& [message, digest] : cases)
        EXPECT_EQ(Sha256::HexOf(message), digest) << message.size() << " bytes";
}

// Pieces that cross the 64-byte block at every point give the one-shot digest.
TEST(Sha256, PiecesGiveTheWholeDigest) {
    std::string message;
    // 200 bytes make three full blocks of 64 and 8 bytes over, so cuts fall inside blocks and
    // exactly on their edges.
    for (int i = 0; i < 200; ++i) message += char(i * 7 + 3);
    const std::string whole = Sha256::HexOf(message);
    // The bound is inclusive: cuts at 0 and at 200 leave one of the two pieces empty.
    for (std::size_t cut = 0; cut <= message.size(); ++cut) {
        Sha256 hash;
        hash.Update(std::string_view(message).substr(0, cut));
        // An empty update with a null pointer between the pieces must leave the digest unchanged.
        hash.Update(nullptr, 0);
        hash.Update(std::string_view(message).substr(cut));
        ASSERT_EQ(hash.FinishHex(), whole) << "cut at " << cut;
    }
}

TEST(Sha256, StartsOverAfterFinishing) {
    Sha256 hash;
    hash.Update("first message");
    // The digest is dropped on purpose; the call is here because finishing resets the object for
    // the next message.
    hash.FinishHex();
    hash.Update("abc");
    EXPECT_EQ(hash.FinishHex(), Sha256::HexOf("abc"));
    // With no update since the last finish, the result is the digest of the empty message, so
    // nothing of "abc" is left behind.
    EXPECT_EQ(hash.FinishHex(), Sha256::HexOf(""));
}

}  // namespace
}  // namespace qxl
