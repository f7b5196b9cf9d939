// SPDX-License-Identifier: Apache-2.0
// The waited virus scan (VirusScanWait) of every file an upload stored
// whole, whatever ended its parse, before any of them takes its name: one
// deadline for them all, a name only for the files that passed.
#pragma once

#include <string>
#include <vector>

#include "actions/scan_verdict.h"
#include "intake/held_file.h"
#include "intake/intake_result.h"
#include "request/request.h"

namespace qxl {

struct FileScan {
    UploadedFile* file;  // a part of req.parts; its storedPath names the file once it has passed
    std::string path;    // the name the file takes, or would have taken, for its log line
    ScanVerdict verdict;
};

// Whether a file with this verdict may be stored.
bool MayStay(ScanVerdict verdict);

// The scans of an upload's files, and the upload's result once they are
// named.
struct WaitedScans {
    std::vector<FileScan> scans;
    IntakeResult result = IntakeResult::Stored;
};

// Scans each held file where it waits (HeldFile::ScanPath, never under its
// final name), one after the other, all within one VirusScanTimeout: a
// hanging scanner costs the upload the timeout once. A file that passes
// takes its name at once; one that may not stay is removed without ever
// having had it, and its part names no stored file. Should a file that
// passed not take its name (another upload took it meanwhile), the upload
// ends there, as a parse that failed at that part: the result is that
// failure, the part names no stored file, and the later files are removed
// unscanned, their parts dropped. Otherwise the result is `parsed`.
// `held` is empty afterwards.
WaitedScans ScanHeldFiles(Request& req, HeldFiles& held, IntakeResult parsed);

}  // namespace qxl
