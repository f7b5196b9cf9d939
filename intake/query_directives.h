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
//   one level down ("%s/%s") and, when CreateSubDir begins with "1", creates
//   that level and traces the outcome. One level only: once a directive is
//   admitted, later ones are ignored. A level whose name is taken by a
//   symbolic link is ignored too. The level is opened relative to the target
//   directory and held in req.subDirectory, for making the request's files
//   in it (platform::CreateExclusiveIn);
// - !QXL_DUMP_FILENAME with an admissible value replaces dumpName.
// Inadmissible values are ignored as if the pair were absent. A null or empty
// query changes nothing.
void ApplyQueryDirectives(Request& req, const char* query, std::string& targetDirectory,
                          std::string& dumpName);

// A sub-directory is one plain directory name, one level below the target
// directory: not empty, no '\', '/' or colon, and neither "." nor "..".
bool AdmissibleSubDirectory(std::string_view value);

// A dump name is one plain file name: not empty, no '\', '/' or colon, and
// neither "." nor "..".
bool AdmissibleDumpName(std::string_view value);

}  // namespace qxl
