// SPDX-License-Identifier: Apache-2.0
#include "actions/stored_file_scans.h"

namespace qxl {

// Takes an upload's held files in order under one deadline, names those whose verdict passes here
// and discards the others; a scan that failed, timed out or did not start counts against the file.
bool MayStay(ScanVerdict verdict) {
    return verdict == ScanVerdict::Clean || verdict == ScanVerdict::SwitchedOff;
}

WaitedScans ScanHeldFiles(Request& req, HeldFiles& held, IntakeResult parsed) {
    WaitedScans waited;
    waited.result = parsed;
    const auto deadline = ScanDeadline(req.settings);
    for (HeldFile& file : held) {
        UploadedFile& part = req.parts.files[file.Part()];
        const ScanVerdict verdict = WaitForVirusScan(req.settings, file.ScanPath(), deadline);
        if (!MayStay(verdict)) {
            file.Discard();
            part.storedPath.clear();
            waited.scans.push_back({&part, file.FinalPath(), verdict});
            continue;
        }
        const IntakeResult named = file.Name(req);
        if (named != IntakeResult::Stored) {
            part.storedPath.clear();
            part.size.reset();
            // Keeps the parts up to and including this one: a failure at part 2 leaves 3 entries,
            // the last of them without a path or size.
            req.parts.files.resize(file.Part() + 1);
            waited.result = named;
            break;
        }
        waited.scans.push_back({&part, file.FinalPath(), verdict});
    }
    held.clear();  // the files after one that could not be named go unnamed
    return waited;
}

}  // namespace qxl
