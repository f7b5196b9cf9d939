// SPDX-License-Identifier: Apache-2.0
// Upload-Metadata: the client's name for the file and whatever else it
// sends along, which a finished upload passes on as a form's fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxl {

struct MetadataPair {
    std::string key;
    std::string value;  // decoded; empty when the pair has no value
};

// "key base64,key2 base64,key3": pairs split at commas, key and value at the
// blank between them (blanks around a pair are dropped). nullopt when a key
// is empty or holds a blank, tab or comma or a byte outside printable
// ASCII, a key comes twice, or a value is not base64 (common/base64.h).
std::optional<std::vector<MetadataPair>> ParseUploadMetadata(std::string_view header);

// The pair that names the file: "filename" (tus-js-client, Uppy), else
// "name" (Uppy); nullptr when there is neither.
const MetadataPair* FileNamePair(const std::vector<MetadataPair>& pairs);

// The client's name for the file as a form's file part gives it: without
// any directory part, cut to the width of RemoteFilename; empty without a
// name pair.
std::string RemoteFilenameOf(const MetadataPair* fileName);

// The other pairs as a form's fields: "key=value" joined by "&", both
// percent-encoded as the parser encodes a field (common/text.h
// QueryEncode), within the fields' width and never ending inside an escape.
std::string MetadataFields(const std::vector<MetadataPair>& pairs, const MetadataPair* fileName);

}  // namespace qxl
