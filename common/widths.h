// SPDX-License-Identifier: Apache-2.0
// Widths of the extension's texts. Each counts a terminating byte, so a text
// holds at most width - 1 characters; every one of them is cut to that length
// on assignment (CutToWidth), never refused.
#pragma once

#include <cstddef>

namespace qxl::width {

inline constexpr std::size_t kTargetDirectory = 128;
inline constexpr std::size_t kRemoteFilename = 128;
inline constexpr std::size_t kLocalFilename = 128;
inline constexpr std::size_t kLocalFilesize = 128;
inline constexpr std::size_t kFormFields = 16384;
inline constexpr std::size_t kFileSha256 = 65;      // 64 hex digits
inline constexpr std::size_t kDumpName = 128;
inline constexpr std::size_t kDumpPath = 128;
inline constexpr std::size_t kUrl = 16384;          // redirect URLs, query texts
inline constexpr std::size_t kValueHolder = 1025;   // one escaped value line
inline constexpr std::size_t kTraceText = 256;      // a formatted trace message
inline constexpr std::size_t kServerVariable = 1024;
inline constexpr std::size_t kConfigurationPath = 256;
inline constexpr std::size_t kStateDirectory = 256;
inline constexpr std::size_t kScriptBaseName = 256;
inline constexpr std::size_t kPageLine = 256;       // a formatted progress-page line
inline constexpr std::size_t kClientHost = 256;
inline constexpr std::size_t kStatusFilePath = 240;
inline constexpr std::size_t kDoubledValue = 256;   // a javascript: value, backslashes doubled

}  // namespace qxl::width
