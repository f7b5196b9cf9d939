// SPDX-License-Identifier: Apache-2.0
#include "actions/attachment_file.h"

namespace qxl {
namespace {

constexpr const char* kAttachmentSuffix = ".uu";
// Enough for every leftover of one name an operator may let pile up, few
// enough that a full set costs a bounded number of failed creations.
constexpr int kLastVariant = 999;

std::string VariantPath(const std::string& storedPath, int n) {
    if (n == 0) return storedPath + kAttachmentSuffix;
    return storedPath + "." + std::to_string(n) + kAttachmentSuffix;
}

}  // namespace

AttachmentFile EncodeBesideUpload(const std::string& storedPath, AttachmentStyle style) {
    for (int n = 0; n <= kLastVariant; ++n) {
        std::string path = VariantPath(storedPath, n);
        const EncodeResult result = EncodeAttachment(storedPath, path, style, Output::Exclusive);
        // Any other failure would meet every further name alike.
        if (result != EncodeResult::OutputExists) return {result, std::move(path)};
    }
    return {EncodeResult::OutputFailed, {}};
}

std::string AttachmentBeside(const std::string& uniquePath) { return VariantPath(uniquePath, 0); }

}  // namespace qxl
