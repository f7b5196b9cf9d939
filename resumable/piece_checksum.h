// SPDX-License-Identifier: Apache-2.0
// The digest a client sends with one piece of an upload (Upload-Checksum),
// computed over the piece's bytes as they arrive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kit/digest.h"

namespace qxl {

// The algorithms offered, as Tus-Checksum-Algorithm names them.
inline constexpr const char* kChecksumAlgorithms = "sha1,sha256,md5";

class PieceChecksum {
public:
    // nullopt for an algorithm that is not offered (or that libcrypto
    // refuses). Throws std::bad_alloc when libcrypto gives no context.
    static std::optional<PieceChecksum> For(std::string_view algorithm);

    void Update(const void* data, std::size_t size) { digest_.Update(data, size); }

    // Whether the digest of the bytes so far equals `digest` (raw bytes).
    bool Matches(std::string_view digest);

private:
    explicit PieceChecksum(qxkit::Digest digest) : digest_(std::move(digest)) {}
    qxkit::Digest digest_;
};

}  // namespace qxl
