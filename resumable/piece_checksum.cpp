// SPDX-License-Identifier: Apache-2.0
#include "resumable/piece_checksum.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <new>

namespace qxl {

// Computes one digest through libcrypto's EVP interface: For chooses the algorithm and starts the
// context, Update feeds it the bytes in order, and Matches finishes it and compares. The context
// belongs to the object and is freed with it. Finishing ends the computation, so Matches comes
// last and once.
void PieceChecksum::FreeContext::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

std::optional<PieceChecksum> PieceChecksum::For(std::string_view algorithm) {
    // Names are compared exactly: "SHA1" is not found.
    const EVP_MD* md = algorithm == "sha1"     ? EVP_sha1()
                       : algorithm == "sha256" ? EVP_sha256()
                       : algorithm == "md5"    ? EVP_md5()
                                               : nullptr;
    if (md == nullptr) return std::nullopt;
    PieceChecksum sum;
    sum.context_.reset(EVP_MD_CTX_new());
    if (!sum.context_) throw std::bad_alloc();
    // A FIPS-only libcrypto refuses md5: then it is not offered here either.
    if (EVP_DigestInit_ex(sum.context_.get(), md, nullptr) != 1) return std::nullopt;
    return sum;
}

void PieceChecksum::Update(const void* data, std::size_t size) {
    if (size > 0) EVP_DigestUpdate(context_.get(), data, size);
}

bool PieceChecksum::Matches(std::string_view digest) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> computed{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), computed.data(), &length) != 1) return false;
    // The length goes first, so the comparison never reads past a shorter digest.
    return digest.size() == length && CRYPTO_memcmp(digest.data(), computed.data(), length) == 0;
}

}  // namespace qxl
