// SPDX-License-Identifier: Apache-2.0
// The waited virus scan (VirusScanWait) of every file an upload stored
// whole, whatever ended its parse: one deadline for them all, and the files
// that may not stay removed.
#pragma once

#include <vector>

#include "actions/scan_verdict.h"
#include "request/request.h"

namespace qxl {

struct FileScan {
    UploadedFile* file;  // a part of req.parts; its storedPath names the file scanned
    std::string path;    // the file scanned, kept for its log line after a removal
    ScanVerdict verdict;
};

// Whether a file with this verdict stays where it was stored.
bool MayStay(ScanVerdict verdict);

// Scans every file stored whole (a size and a stored path), one after the
// other, all within one VirusScanTimeout: a hanging scanner costs the upload
// the timeout once.
std::vector<FileScan> ScanStoredFiles(Request& req);

// Removes each scanned file that may not stay; its part then names no
// stored file. Best effort, like every removal: the answer says the file is
// gone whether or not the unlink succeeded.
void RemoveFilesThatMayNotStay(const std::vector<FileScan>& scans);

}  // namespace qxl
