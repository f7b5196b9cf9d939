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

// Scans every file stored whole, one after the other, all within one
// deadline: a hanging scanner costs the request the timeout once.
std::vector<Scan> ScanStoredFiles(Request& req) {
    std::vector<Scan> scans;
    const auto deadline = ScanDeadline(req.settings);
    for (UploadedFile& file : req.parts.files)
        if (file.size && !file.storedPath.empty())
            scans.push_back({&file, WaitForVirusScan(req.settings, file.storedPath, deadline)});
    return scans;
}

// The scan that refuses the upload: an infected file before any other
// failure, else the first failure; nullptr when every file may stay.
const Scan* Refusal(const std::vector<Scan>& scans) {
    const Scan* refusal = nullptr;
    for (const Scan& scan : scans) {
        if (Stays(scan.verdict)) continue;
        if (refusal == nullptr ||
            (scan.verdict == ScanVerdict::Infected && refusal->verdict != ScanVerdict::Infected))
            refusal = &scan;
    }
    return refusal;
}

// A line per scanned file; the files that may not stay are removed and
// their parts say why.
void SettleScans(Request& req, const std::vector<Scan>& scans) {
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
}

}  // namespace

void AnswerAfterScans(Request& req, const Answer& stored, const AnswerDetails& details) {
    const std::vector<Scan> scans = ScanStoredFiles(req);
    const Scan* refusal = Refusal(scans);
    if (refusal == nullptr) LogAnswer(req, stored);
    SettleScans(req, scans);
    if (refusal != nullptr) {
        SendAnswer(req, AnswerFor(refusal->verdict), details);
        return;
    }
    LogAnswer(req, AnswerFor(SendNoticeMail(req.settings, req.info.LocalFilename)));
    SendAnswer(req, stored, details);
}

void AnswerFailureAfterScans(Request& req, const Answer& failure, const AnswerDetails& details) {
    const std::vector<Scan> scans = ScanStoredFiles(req);
    const Scan* refusal = Refusal(scans);
    LogAnswer(req, failure);
    SettleScans(req, scans);
    const bool infected = refusal != nullptr && refusal->verdict == ScanVerdict::Infected;
    if (!infected) {
        SendAnswer(req, failure, details);
        return;
    }
    // The part that ended the parse keeps its own result in the answer.
    if (!req.parts.files.empty()) {
        UploadedFile& last = req.parts.files.back();
        if (!last.size && last.code.empty()) {
            last.code = failure.code;
            last.message = failure.message;
        }
    }
    SendAnswer(req, AnswerFor(ScanVerdict::Infected), details);
}

}  // namespace qxl
