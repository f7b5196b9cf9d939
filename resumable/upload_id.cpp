// SPDX-License-Identifier: Apache-2.0
#include "resumable/upload_id.h"

#include "kit/ascii.h"
#include "platform/random_bytes.h"

namespace qxl {

// Makes and checks upload ids: each random byte becomes two hex digits, so 16 bytes give the 32
// characters that IsUploadId accepts.
std::optional<std::string> NewUploadId() {
    std::optional<std::string> bytes = platform::RandomBytes(kUploadIdLength / 2);
    if (!bytes) return std::nullopt;
    return qxkit::LowerHex(*bytes);
}

bool IsUploadId(std::string_view text) {
    if (text.size() != kUploadIdLength) return false;
    // Uppercase digits are refused.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace qxl
