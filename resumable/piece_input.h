// SPDX-License-Identifier: Apache-2.0
// What tus and the IETF protocol read alike from a request that may carry a
// piece of an upload.
#pragma once

#include <cstddef>

#include "common/widths.h"
#include "request/request.h"

namespace qxl {

// The longest Upload-Metadata read, room for names in UTF-8 and several
// keys; a longer one is refused.
inline constexpr std::size_t kMetadataMaxBytes = width::kFormFields;

// Fills the members both protocols' inputs share: the metadata (and whether
// it was too long), the body's type and length (0 and lengthUnknown for a
// body without one) and the signed-in user (empty: nobody).
template <typename Input>
void ReadPieceInput(const Request& req, Input& in) {
    in.metadata = req.Variable("HTTP_UPLOAD_METADATA", kMetadataMaxBytes, &in.metadataTooLong);
    in.contentType = req.contentType;
    in.contentLength = req.bodyLength.value_or(0);
    in.lengthUnknown = !req.bodyLength;
    in.user = req.Variable("REMOTE_USER").value_or("");
}

}  // namespace qxl
