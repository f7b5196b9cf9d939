// SPDX-License-Identifier: Apache-2.0
#include "outcome/upload_answer.h"

#include "outcome/respond.h"
#include "outcome/verdict_table.h"

namespace qxl {
namespace {

// The scan that refuses the upload: an infected file before any other
// failure, else the first failure; nullptr when every file may stay.
const FileScan* Refusal(const std::vector<FileScan>& scans) {
    const FileScan* refusal = nullptr;
    for (const FileScan& scan : scans) {
        if (MayStay(scan.verdict)) continue;
        if (refusal == nullptr ||
            (scan.verdict == ScanVerdict::Infected && refusal->verdict != ScanVerdict::Infected))
            refusal = &scan;
    }
    return refusal;
}

// A line per scanned file; the parts of those that did not stay say why.
void LogScans(Request& req, const std::vector<FileScan>& scans) {
    for (const FileScan& scan : scans) {
        const Answer line = AnswerFor(scan.verdict);
        LogAnswer(req, line, AnswerDetails::AboutFile(scan.path));
        if (MayStay(scan.verdict)) continue;
        scan.file->code = std::string(line.code);
        scan.file->message = line.message;
    }
}

void AnswerWaitedUpload(Request& req, const UploadVerdicts& v, const Answer& result,
                        const AnswerDetails& details) {
    const FileScan* refusal = Refusal(v.waited);
    const bool stored = v.intake == IntakeResult::Stored;
    if (!stored || refusal == nullptr) LogAnswer(req, result);
    LogScans(req, v.waited);
    if (stored && refusal == nullptr) {
        if (v.mail) LogAnswer(req, AnswerFor(*v.mail));
        SendAnswer(req, result, details);
        return;
    }
    if (stored) {
        SendAnswer(req, AnswerFor(refusal->verdict), details);
        return;
    }
    if (refusal == nullptr || refusal->verdict != ScanVerdict::Infected) {
        SendAnswer(req, result, details);
        return;
    }
    // A virus outranks the part's failure; that part keeps its own result
    // in the answer.
    if (!req.parts.files.empty()) {
        UploadedFile& last = req.parts.files.back();
        if (!last.size && last.code.empty()) {
            last.code = std::string(result.code);
            last.message = result.message;
        }
    }
    SendAnswer(req, AnswerFor(ScanVerdict::Infected), details);
}

}  // namespace

void AnswerUpload(Request& req, const UploadVerdicts& v) {
    ResultUrls urls;
    urls.violation = req.policy().violation;
    urls.ok = req.policy().ok;
    urls.error = req.policy().error;
    const Answer result = AnswerFor(v.intake);
    const AnswerDetails details = AnswerDetails::RedirectingTo(urls);
    if (req.plan.awaitsScan) {
        AnswerWaitedUpload(req, v, result, details);
        return;
    }
    LogAnswer(req, result);
    if (v.scan) LogAnswer(req, AnswerFor(*v.scan));
    if (v.mail) LogAnswer(req, AnswerFor(*v.mail));
    SendAnswer(req, result, details);
}

}  // namespace qxl
