// SPDX-License-Identifier: Apache-2.0
// The checks an upload passes before a byte of its body is read, and the
// identifier that names an admitted upload.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "kit/extension_environment.h"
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
int32_t CheckMaxsize(const Request& req, uint64_t length);
int32_t MaxsizeVerdict(int32_t limit, uint64_t length);

// The Maxsize limit as a number: 0 for none ("0", no number).
int32_t MaxsizeLimit(const Request& req);

// For a body whose length comes only with its end: true once `received`
// bytes reach the limit, which a body of that length would have reached
// at admission.
bool MaxsizePassed(int32_t limit, uint64_t received);

// Free bytes on the target directory's volume minus the FreeSpace reserve;
// the upload is admitted when it is above 0. A failed query gives 0. volume,
// when given, gets the identifier of the volume the look found.
int64_t CheckFreeSpace(const Request& req, const std::string& targetDirectory,
                       uint64_t* volume = nullptr);

// The identifier's form: the low 27 bits of the time with bit 26 forced,
// times 16, plus a sequence number 0-15 within the second. Always ten digits.
int32_t UploadIdAt(uint32_t seconds, int32_t counter);

// The identifier after `last` at time `now`: the first one of the current
// second when the clock has moved past `last`, else the one after `last`
// (more than 16 uploads in a second take numbers of seconds to come; a clock
// set back never hands out a number twice). The numbers run on from
// 2147483647 to 1073741824, as the time part does.
int32_t NextUploadId(std::optional<int32_t> last, uint32_t now);

// A new upload identifier, never one handed out before on this machine: the
// last one reserved lives in kUploadIdFile, under a file lock shared by every
// process, in the first of directories where that file can be opened, locked
// and written; a busy process reserves a block of numbers at a time
// (intake/upload_id_blocks.h). When no place can be used the process's own
// last identifier still keeps its uploads apart (but not those of a process
// started again within the same second).
int32_t MakeUploadId(const std::vector<std::string>& directories);
using qxkit::kUploadIdFile;

// Before the extension is unloaded: the numbers this process reserved and
// did not hand out go back to the file when nobody reserved after them.
void ReturnUnusedUploadIds();

// The places of MakeUploadId, in order: beside the configuration (where
// existing installations keep the file), then the server's state directory.
std::vector<std::string> UploadIdDirectories(const std::string& configurationPath);

// Runs both checks with their trace lines for the body the server announced;
// when both pass, sets the upload identifier. A body of unknown length is
// held to Maxsize as it arrives (MaxsizePassed): here only a negative
// limit refuses it. The body's room is claimed (req.space) for the request:
// its dump file, and as much again for the files copied out of it while the
// dump still lies beside them (for a body without a length, as it comes).
Admission AdmitUpload(Request& req);

// The same for an upload that announced `announced` bytes (Maxsize) and
// must find room for `needed` bytes (a resumable upload's whole length,
// since its bytes come later), of which this request writes `claimed`.
Admission AdmitUploadOf(Request& req, uint64_t announced, uint64_t needed, uint64_t claimed);

// Whether `needed` bytes fit on dir's volume beside the FreeSpace reserve and
// what this process's other running requests still owe there; if so claims
// `claimed` of them for the request (req.space, replacing what it held).
bool ClaimRoom(Request& req, const std::string& dir, uint64_t needed, uint64_t claimed);

// Bytes a growing body may write between two looks at its volume.
inline constexpr uint64_t kRoomCheckBytes = 4 * 1024 * 1024;

// Keeps a body that is being written within the room it was admitted with:
// told of every write, it looks at the volume again after each
// kRoomCheckBytes, and says when the free space above the reserve no longer
// covers what the request still has to write there (another process, or
// anything else, took the room meanwhile). A body without a length, which
// admission could not claim for, claims as it comes: each look asks room for
// the bytes up to the next one too, and, when copiedAfter (a form's dump,
// whose files are copied out of it), for a copy of every byte it wrote.
class RoomWatch {
public:
    RoomWatch(Request& req, std::string dir, bool lengthKnown, bool copiedAfter)
        : req_(req), dir_(std::move(dir)), lengthKnown_(lengthKnown), copiedAfter_(copiedAfter) {}
    // False when the request must stop writing: the volume would go below
    // the reserve.
    [[nodiscard]] bool Wrote(uint64_t bytes);

private:
    Request& req_;
    std::string dir_;
    bool lengthKnown_;
    bool copiedAfter_;
    uint64_t sinceLook_ = 0;
};

}  // namespace qxl
