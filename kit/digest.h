// SPDX-License-Identifier: Apache-2.0
// A message digest over bytes that arrive in pieces, on OpenSSL's libcrypto
// (EVP): the one place that holds a digest context, for the stored files'
// SHA-256 and the checksums a client sends with a piece of an upload.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace qxkit {

class Digest {
public:
    // "sha1", "sha256" or "md5". nullopt for any other name, and for one that
    // libcrypto refuses to start (a FIPS-only configuration refuses md5).
    // Throws std::bad_alloc when libcrypto gives no context.
    static std::optional<Digest> Named(std::string_view algorithm);

    // Adds bytes. Never fails for a context that started.
    void Update(const void* data, std::size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }

    // The digest of everything added so far, as raw bytes; nullopt when
    // libcrypto cannot finish it. The digest starts over afterwards.
    std::optional<std::string> Finish();

private:
    struct FreeContext {
        void operator()(evp_md_ctx_st* context) const;
    };
    Digest() = default;
    bool Start();

    const void* md_ = nullptr;  // the EVP_MD, kept to start over
    std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
};

}  // namespace qxkit
