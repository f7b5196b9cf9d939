// SPDX-License-Identifier: Apache-2.0
#include "resumable/upload_id.h"

#include "platform/random_bytes.h"

namespace qxl {

std::optional<std::string> NewUploadId() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::optional<std::string> bytes = platform::RandomBytes(kUploadIdLength / 2);
    if (!bytes) return std::nullopt;
    std::string id;
    id.reserve(kUploadIdLength);
    for (unsigned char b : *bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 0xF];
    }
    return id;
}

bool IsUploadId(std::string_view text) {
    if (text.size() != kUploadIdLength) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace qxl
