// SPDX-License-Identifier: Apache-2.0
// The query-string directives !QXL_TARGET_SUBDIRECTORY and !QXL_DUMP_FILENAME.
#pragma once

#include <string>
#include <string_view>

#include "request/request.h"

namespace qxl {

// Walks the "&"-separated pairs of the query (values taken as they stand, no
// percent-decoding) and, for each pair whose name matches without regard to
// case:
// - !QXL_TARGET_SUBDIRECTORY with an admissible value moves targetDirectory
//   down by the value's levels ("%s/%s", '\\' written as '/') and, when
//   CreateSubDir begins with "1", creates the last of them (the ones above
//   must exist) and traces the outcome. Each admitted directive goes further
//   down from where the one before left off. A value with a level whose name
//   is taken by a symbolic link is ignored. Each level is opened relative to
//   the one above it, and the last is held in req.subDirectory, for making
//   the request's files in it (platform::CreateExclusiveIn);
// - !QXL_DUMP_FILENAME with an admissible value replaces dumpName.
// Inadmissible values are ignored as if the pair were absent. A null or empty
// query changes nothing.
void ApplyQueryDirectives(Request& req, const char* query, std::string& targetDirectory,
                          std::string& dumpName);

// A sub-directory is one or more plain directory names separated by '\' or
// '/', so it stays below the target directory: no colon, no empty level
// (none at the start, none doubled, none at the end), no "." or "..".
bool AdmissibleSubDirectory(std::string_view value);

// A dump name is one plain file name: not empty, no '\', '/' or colon, and
// neither "." nor "..".
bool AdmissibleDumpName(std::string_view value);

}  // namespace qxl
