// SPDX-License-Identifier: Apache-2.0
// The rules for the URL path an extension is mounted at, the same in
// quaxel-host and in the Apache module.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qxkit {

// The path in the form the host matches against ("/upload" for "/upload/"),
// or nullopt when it is not a plain absolute path of one or more segments
// (no "." or "..", no empty segment, no query, fragment or percent sign).
std::optional<std::string> NormalizeMountPath(std::string_view path);

// Whether path is prefix itself or lies below it ("/upload/x" but not
// "/uploads"). prefix is a normalized mount path.
bool PathIsUnder(std::string_view path, std::string_view prefix);

}  // namespace qxkit
