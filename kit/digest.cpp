// SPDX-License-Identifier: Apache-2.0
#include "kit/digest.h"

#include <openssl/evp.h>

#include <array>
#include <new>

namespace qxkit {

// Runs one OpenSSL digest context through start, update and finish, as often as needed. Named
// picks the algorithm and starts the context, Update feeds it, and Finish takes the result and
// starts the same algorithm again, so one object can digest a series of messages.
void Digest::FreeContext::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

std::optional<Digest> Digest::Named(std::string_view algorithm) {
    const EVP_MD* md = algorithm == "sha1"     ? EVP_sha1()
                       : algorithm == "sha256" ? EVP_sha256()
                       : algorithm == "md5"    ? EVP_md5()
                                               : nullptr;
    if (md == nullptr) return std::nullopt;
    Digest digest;
    digest.md_ = md;
    digest.context_.reset(EVP_MD_CTX_new());
    if (!digest.context_) throw std::bad_alloc();
    if (!digest.Start()) return std::nullopt;
    return digest;
}

bool Digest::Start() {
    return EVP_DigestInit_ex(context_.get(), static_cast<const EVP_MD*>(md_), nullptr) == 1;
}

void Digest::Update(const void* data, std::size_t size) {
    // An empty piece changes nothing and is skipped, so data may be null when size is 0.
    if (size > 0) EVP_DigestUpdate(context_.get(), data, size);
}

std::optional<std::string> Digest::Finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    const bool finished = EVP_DigestFinal_ex(context_.get(), digest.data(), &length) == 1;
    // Restarts even when the finish failed: a finalized context takes no more bytes until it is
    // initialised again.
    Start();
    if (!finished) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

}  // namespace qxkit
