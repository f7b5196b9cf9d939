// SPDX-License-Identifier: Apache-2.0
// Every part of one upload body, for answers that list them all (the JSON
// answer) and for actions that visit every stored file (the waited scan).
// Filled by the parser only when the request needs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxl {

struct UploadedFile {
    std::string field;       // the form field's name
    std::string clientName;  // the client's file name without directory
    std::string storedPath;  // the file of this part that stays; empty when none
    std::optional<uint64_t> size;  // bytes stored, once the part is complete
    std::string sha256;      // lowercase hex; empty unless asked for
    std::string code;        // the part's own result, set by the outcome stage
    std::string message;
};

struct FormField {
    std::string name;
    std::string value;  // as sent, line ends included
};

struct UploadParts {
    std::vector<UploadedFile> files;
    std::vector<FormField> fields;
};

}  // namespace qxl
