// SPDX-License-Identifier: Apache-2.0
// What intake fills in for one upload and the outcome stage reads.
#pragma once

#include <string>

namespace qxl {

// Every field holds at most its width (common/widths.h) minus one characters;
// with several file parts the last one's values stand.
struct UploadInfo {
    std::string UploadId;
    std::string TargetDirectory;
    std::string RemoteFilename;
    std::string LocalFilename;
    std::string LocalFilesize;
    std::string FormFields;
    std::string FileSha256;  // of the last stored file; only when asked for
};

// Marker texts.
inline constexpr const char* kUnknown = "Unknown";
inline constexpr const char* kUnavailable = "[Unavailable]";

// Product name and version as every page and mail shows them.
inline constexpr const char* kProductName = "Quaxel";
inline constexpr const char* kProductVersion = "V.2.01";

}  // namespace qxl
