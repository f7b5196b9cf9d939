// SPDX-License-Identifier: Apache-2.0
#include "common/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <new>
#include <stdexcept>

#include "kit/ascii.h"

namespace qxl {

// Feeds pieces of a message into one libcrypto digest context that the object owns and frees. The
// constructor starts the first message, Update adds to it, and FinishHex closes it and starts the
// next, so one object can hash several messages in turn.
void Sha256::FreeContext::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_) throw std::bad_alloc();
    Start();
}

void Sha256::Start() {
    if (EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("libcrypto cannot start SHA-256");
}

void Sha256::Update(const void* data, std::size_t size) {
    if (size > 0) EVP_DigestUpdate(context_.get(), data, size);
}

std::string Sha256::FinishHex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    // A finalised context takes no more data until it is initialised again; the digest is already
    // in the local array.
    Start();
    return qxkit::LowerHex({reinterpret_cast<const char*>(digest.data()), length});
}

std::string Sha256::HexOf(std::string_view bytes) {
    Sha256 hash;
    hash.Update(bytes);
    return hash.FinishHex();
}

}  // namespace qxl
