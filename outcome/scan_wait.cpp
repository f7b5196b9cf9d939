#include "outcome/scan_wait.h"

#include <vector>

#include "actions/notice_mail.h"
#include "actions/scan_verdict.h"
#include "platform/file.h"

namespace qxl {
namespace {

struct Scan {
    UploadedFile* file;
    ScanVerdict verdict;
};

bool Stays(ScanVerdict verdict) {
    return verdict == ScanVerdict::Clean || verdict == ScanVerdict::SwitchedOff;
}

}  // namespace

void AnswerAfterScans(Request& req, const Answer& stored, const AnswerDetails& details) {
    std::vector<Scan> scans;
    for (UploadedFile& file : req.parts.files)
        if (file.size && !file.storedPath.empty())
            scans.push_back({&file, WaitForVirusScan(req.settings, file.storedPath)});

    const Scan* refusal = nullptr;
    for (const Scan& scan : scans) {
        if (Stays(scan.verdict)) continue;
        if (refusal == nullptr ||
            (scan.verdict == ScanVerdict::Infected && refusal->verdict != ScanVerdict::Infected))
            refusal = &scan;
    }

    if (refusal == nullptr) LogAnswer(req, stored);
    for (const Scan& scan : scans) {
        const std::string path = scan.file->storedPath;
        const Answer line = AnswerFor(scan.verdict);
        LogAnswer(req, line, AnswerDetails::AboutFile(path));
        if (Stays(scan.verdict)) continue;
        // Best effort, like every removal: the answer says the file is gone
        // whether or not the unlink succeeded.
        (void)platform::RemoveFile(path);
        scan.file->storedPath.clear();
        scan.file->code = line.code;
        scan.file->message = line.message;
    }
    if (refusal != nullptr) {
        SendAnswer(req, AnswerFor(refusal->verdict), details);
        return;
    }
    LogAnswer(req, AnswerFor(SendNoticeMail(req.settings, req.info.LocalFilename)));
    SendAnswer(req, stored, details);
}

}  // namespace qxl
