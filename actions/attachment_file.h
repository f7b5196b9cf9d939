// SPDX-License-Identifier: Apache-2.0
// The file a stored upload's mail attachment is encoded into: a new one
// beside the upload, never a file that exists already.
#pragma once

#include <string>

#include "actions/attachment_encoder.h"

namespace qxl {

struct AttachmentFile {
    EncodeResult result = EncodeResult::OutputFailed;
    std::string path;  // the name the encoder wrote to; empty when every name was taken
};

// Encodes storedPath into "<storedPath>.uu" when nothing of that name exists,
// else into "<storedPath>.<n>.uu" for the smallest free n from 1 to 999. Each
// name is created exclusively, so a file already there (another client's
// stored upload of that name, say) is never opened for writing, and nothing
// is removed. OutputExists is never returned: when every name is taken the
// result is OutputFailed. The file stays in place, as every attachment does.
AttachmentFile EncodeBesideUpload(const std::string& storedPath, AttachmentStyle style);

// The name EncodeBesideUpload gives the attachment of a file whose own name
// is new and unique (a bucket's local copy under its spool name), which
// goes with that copy.
std::string AttachmentBeside(const std::string& uniquePath);

}  // namespace qxl
