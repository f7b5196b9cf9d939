// SPDX-License-Identifier: Apache-2.0
#include "common/sha256.h"

#include <stdexcept>
#include <utility>

#include "kit/ascii.h"

namespace qxl {
namespace {

// Wraps a libcrypto digest that is started in the constructor or not at all, so no Sha256 object
// exists without a running hash.
qxkit::Digest StartedSha256() {
    std::optional<qxkit::Digest> digest = qxkit::Digest::Named("sha256");
    if (!digest) throw std::runtime_error("libcrypto cannot start SHA-256");
    return std::move(*digest);
}

}  // namespace

Sha256::Sha256() : digest_(StartedSha256()) {}

std::string Sha256::FinishHex() {
    // A failed Finish counts as no bytes and raises no exception.
    return qxkit::LowerHex(digest_.Finish().value_or(std::string()));
}

std::string Sha256::HexOf(std::string_view bytes) {
    Sha256 hash;
    hash.Update(bytes);
    return hash.FinishHex();
}

}  // namespace qxl
