// SPDX-License-Identifier: Apache-2.0
// SHA-256 over bytes that arrive in pieces, as lowercase hex.
#pragma once

#include <string>
#include <string_view>

#include "kit/digest.h"

namespace qxl {

class Sha256 {
public:
    // Throws std::bad_alloc when libcrypto cannot give a digest context, and
    // std::runtime_error when it refuses to start SHA-256 (a FIPS-only
    // configuration without it, say): a hash that silently did nothing would
    // hand out a wrong checksum.
    Sha256();

    // Adds bytes. Never fails for a context that started.
    void Update(const void* data, std::size_t size) { digest_.Update(data, size); }
    void Update(std::string_view bytes) { digest_.Update(bytes); }

    // The digest of everything added so far as 64 lowercase hex digits; the
    // hash starts over afterwards, ready for the next message.
    std::string FinishHex();

    // One-shot form.
    static std::string HexOf(std::string_view bytes);

private:
    qxkit::Digest digest_;
};

}  // namespace qxl
