// The checks an upload passes before a byte of its body is read, and the
// identifier that names an admitted upload.
#pragma once

#include <cstdint>
#include <ctime>

#include "request/request.h"

namespace qxl {

enum class Admission {
    Admitted,     // the upload identifier is set
    TooLarge,     // the announced length reaches Maxsize
    NoDiskSpace,  // the target volume would keep less than FreeSpace
};

// 0 when the announced length is admitted, otherwise the Maxsize limit. The
// length is the unsigned 32-bit number the server announced, so a body of
// 2 GiB or more is refused under any positive limit; a negative limit refuses
// everything; "0" and texts without a number mean no limit.
int32_t CheckMaxsize(const Request& req, uint32_t length);
int32_t MaxsizeVerdict(int32_t limit, uint32_t length);

// Free bytes on the target directory's volume minus the FreeSpace reserve;
// the upload is admitted when it is above 0. A failed query gives 0.
int64_t CheckFreeSpace(const Request& req, const std::string& targetDirectory);

// A new upload identifier: the low 27 bits of the time with bit 26 forced,
// times 16, plus the process-wide upload counter modulo 16.
int32_t MakeUploadId();
int32_t UploadIdAt(uint32_t seconds, int32_t counter);

// Runs both checks with their trace lines; when both pass, sets the upload
// identifier.
Admission AdmitUpload(Request& req);

}  // namespace qxl
