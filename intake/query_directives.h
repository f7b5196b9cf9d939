// The query-string directives !QXL_TARGET_SUBDIRECTORY and !QXL_DUMP_FILENAME.
#pragma once

#include <string>
#include <string_view>

#include "request/request.h"

namespace qxl {

// Walks the "&"-separated pairs of the query (values taken as they stand, no
// percent-decoding) and, for each pair whose name matches without regard to
// case:
// - !QXL_TARGET_SUBDIRECTORY with an admissible value appends one level to
//   targetDirectory ("%s/%s", '\' in the value turned into '/') and, when
//   CreateSubDir begins with "1", creates that level and traces the outcome;
// - !QXL_DUMP_FILENAME with an admissible value replaces dumpName.
// Inadmissible values are ignored as if the pair were absent. A null or empty
// query changes nothing.
void ApplyQueryDirectives(const Request& req, const char* query, std::string& targetDirectory,
                          std::string& dumpName);

// A sub-directory stays inside the target directory: no colon, no leading
// '\' or '/', no ".." component ('\' and '/' both separate components).
bool AdmissibleSubDirectory(std::string_view value);

// A dump name is one plain file name: not empty, no '\', '/' or colon, and
// neither "." nor "..".
bool AdmissibleDumpName(std::string_view value);

}  // namespace qxl
