// SPDX-License-Identifier: Apache-2.0
// The name of one resumable upload in its URL and in the store: 32
// lowercase hex digits from the kernel's random source, so that an upload's
// address cannot be guessed and an id can never name anything but a file of
// the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qxl {

inline constexpr std::size_t kUploadIdLength = 32;

// A new id; nullopt when no random bytes can be had.
std::optional<std::string> NewUploadId();

// Exactly kUploadIdLength characters of 0-9 and a-f.
bool IsUploadId(std::string_view text);

}  // namespace qxl
