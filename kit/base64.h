// SPDX-License-Identifier: Apache-2.0
// Base64 (RFC 4648, standard alphabet): decoding what clients send in header
// values, encoding what a signature carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qxkit {

// The bytes a base64 text stands for. Padding may be written or left out;
// nullopt for any byte outside the alphabet, a misplaced "=", a length that
// no byte count gives, or bits left over in the last character (so each
// byte string has one spelling).
std::optional<std::string> DecodeBase64(std::string_view text);

// The base64 text of bytes, padded with "=".
std::string EncodeBase64(std::string_view bytes);

}  // namespace qxkit
