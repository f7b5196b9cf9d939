// SPDX-License-Identifier: Apache-2.0
#include "actions/stored_file_scans.h"

#include "platform/file.h"

namespace qxl {

// Scans an upload's stored files in turn, then unlinks those that may not stay. Each scan points
// into req.parts.files, so those elements must not move before the removal.
bool MayStay(ScanVerdict verdict) {
    // Names the verdicts that pass, so one added later removes the file.
    return verdict == ScanVerdict::Clean || verdict == ScanVerdict::SwitchedOff;
}

std::vector<FileScan> ScanStoredFiles(Request& req) {
    std::vector<FileScan> scans;
    const auto deadline = ScanDeadline(req.settings);
    for (UploadedFile& file : req.parts.files)
        if (file.size && !file.storedPath.empty())
            scans.push_back(
                {&file, file.storedPath, WaitForVirusScan(req.settings, file.storedPath, deadline)});
    return scans;
}

void RemoveFilesThatMayNotStay(const std::vector<FileScan>& scans) {
    for (const FileScan& scan : scans) {
        if (MayStay(scan.verdict)) continue;
        (void)platform::RemoveFile(scan.path);
        // With the path empty, a later ScanStoredFiles skips this part.
        scan.file->storedPath.clear();
    }
}

}  // namespace qxl
