// SPDX-License-Identifier: Apache-2.0
// Decoding base64 (RFC 4648, standard alphabet), as clients send it in
// header values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qxl {

// The bytes a base64 text stands for. Padding may be written or left out;
// nullopt for any byte outside the alphabet, a misplaced "=", a length that
// no byte count gives, or bits left over in the last character (so each
// byte string has one spelling).
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace qxl
