// SPDX-License-Identifier: Apache-2.0
#include "resumable/piece_checksum.h"

#include <openssl/crypto.h>

#include <utility>

namespace qxl {

std::optional<PieceChecksum> PieceChecksum::For(std::string_view algorithm) {
    std::optional<qxkit::Digest> digest = qxkit::Digest::Named(algorithm);
    if (!digest) return std::nullopt;
    return PieceChecksum(std::move(*digest));
}

bool PieceChecksum::Matches(std::string_view digest) {
    const std::optional<std::string> computed = digest_.Finish();
    // Compared in constant time: the digest is the client's, the bytes ours.
    return computed && digest.size() == computed->size() &&
           CRYPTO_memcmp(digest.data(), computed->data(), digest.size()) == 0;
}

}  // namespace qxl
