// SPDX-License-Identifier: Apache-2.0
#include "resumable/upload_metadata.h"

#include "kit/base64.h"
#include "common/text.h"
#include "common/widths.h"
#include "intake/part_header.h"
#include "kit/ascii.h"

namespace qxl {
namespace {

// Turns the header's comma-separated pairs into decoded keys and values, picks out the pair that
// names the file, and renders the others as form fields. One bad pair fails the whole parse, so
// the later steps work on keys that are non-empty and unique. FileNamePair points into the vector
// and MetadataFields skips that pair by its address, so both need the same vector, unchanged in
// between.
bool GoodKey(std::string_view key) {
    if (key.empty()) return false;
    for (unsigned char c : key)
        if (c <= 0x20 || c >= 0x7F || c == ',') return false;
    return true;
}

}  // namespace

std::optional<std::vector<MetadataPair>> ParseUploadMetadata(std::string_view header) {
    std::vector<MetadataPair> pairs;
    if (qxkit::TrimBlanks(header).empty()) return pairs;
    // A trailing comma leaves an empty last piece, whose empty key fails GoodKey: "a YQ==," is
    // refused whole.
    while (true) {
        const std::size_t comma = header.find(',');
        const std::string_view piece = qxkit::TrimBlanks(header.substr(0, comma));
        // Only a space splits key from value. A tab between them stays in the key, and GoodKey
        // then refuses it.
        const std::size_t blank = piece.find(' ');
        MetadataPair pair;
        pair.key = std::string(piece.substr(0, blank));
        if (!GoodKey(pair.key)) return std::nullopt;
        if (blank != std::string_view::npos) {
            std::optional<std::string> value = qxkit::DecodeBase64(qxkit::TrimBlanks(piece.substr(blank + 1)));
            if (!value) return std::nullopt;
            pair.value = std::move(*value);
        }
        for (const MetadataPair& earlier : pairs)
            if (earlier.key == pair.key) return std::nullopt;
        pairs.push_back(std::move(pair));
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    return pairs;
}

const MetadataPair* FileNamePair(const std::vector<MetadataPair>& pairs) {
    // The names are the outer loop, so "filename" wins even when "name" comes earlier in the
    // header.
    for (const char* key : {"filename", "name"})
        for (const MetadataPair& pair : pairs)
            if (pair.key == key) return &pair;
    return nullptr;
}

std::string RemoteFilenameOf(const MetadataPair* fileName) {
    return CutToWidth(RemoteBaseName(fileName != nullptr ? std::string_view(fileName->value)
                                                         : std::string_view()),
                      width::kRemoteFilename);
}

std::string MetadataFields(const std::vector<MetadataPair>& pairs, const MetadataPair* fileName) {
    constexpr std::size_t kMax = width::kFormFields - 1;
    std::string fields;
    for (const MetadataPair& pair : pairs) {
        // Compared by address, not by key: when both "filename" and "name" were sent, "name" still
        // goes out as a field.
        if (&pair == fileName) continue;
        std::string piece = fields.empty() ? "" : "&";
        piece += QueryEncode(pair.key);
        piece += '=';
        piece += QueryEncode(pair.value, width::kValueHolder - 1);
        // A pair that does not fit whole is left out with all after it.
        if (fields.size() + piece.size() > kMax) break;
        fields += piece;
    }
    return fields;
}

}  // namespace qxl
