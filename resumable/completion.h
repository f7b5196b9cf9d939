// SPDX-License-Identifier: Apache-2.0
// The end of a resumable upload: once every byte is in, the data file is
// placed as a form upload's file would be (name, counter, extension lists,
// no overwriting, the creation's sub-directory), by a rename instead of a
// copy, and the request's upload record is filled as the parser fills it for
// a form of that one file. The driver then runs the same actions and
// outcome as for a form upload, with the answer held (HeldAnswer), and the
// result is saved with the upload before the client hears it.
#pragma once

#include <string>

#include "request/request.h"
#include "resumable/tus_step.h"

namespace qxl {

// Marks the upload as completing, fills req.info and req.parts (one file,
// the other metadata as fields), applies the creating request's query
// directives again (its sub-directory, held), places the file and hands the
// upload on in a Completion step built on `base` (its headers and success
// status). A file that is refused is removed: nothing of it stays. With a
// waited scan (VirusScanWait) the file is judged but left where it is, in
// the step's `held`, for the scan to decide before it takes its name.
TusStep CompleteUpload(Request& req, HeldUpload upload, TusStep base);

// The same for an upload whose content is a whole multipart form body: the
// request is made ready as its creating request was (its query's
// directives applied again, the upload identifier), and the step names the
// body for the form parse to read, as a form upload's spooled body is read.
TusStep CompleteFormUpload(Request& req, HeldUpload upload, TusStep base);

// The completion's outcome runs as its creating request would have: with
// that request's query (in req.query), which names the upload variables of
// the result URL and the checksum the answer may show. Puts the request's
// own query back.
class CreationQuery {
public:
    CreationQuery(Request& req, std::string query);
    ~CreationQuery();
    CreationQuery(const CreationQuery&) = delete;
    CreationQuery& operator=(const CreationQuery&) = delete;

private:
    Request& req_;
    std::string saved_;
};

// Holds the request's answer in `held` while the object lives.
class HoldingAnswer {
public:
    HoldingAnswer(Request& req, HeldAnswer& held) : req_(req) { req_.heldAnswer = &held; }
    ~HoldingAnswer() { req_.heldAnswer = nullptr; }
    HoldingAnswer(const HoldingAnswer&) = delete;
    HoldingAnswer& operator=(const HoldingAnswer&) = delete;

private:
    Request& req_;
};

// The SHA-256 of the placed file (of the held one, while it awaits its
// scan), for !QXL_FILE_SHA256 and the JSON answer (read once more; a form's
// files are hashed as the parser reads them).
void HashStoredFile(Request& req, const HeldFiles& held);

// The SHA-256 of a whole file as 64 lowercase hex digits; empty when it
// cannot be read.
std::string FileSha256Hex(const std::string& path);

// Saves the result with the upload (done: what it answered, for a client
// that lost it), lets the upload go, and keeps the result in the step for
// the answer.
void SaveResult(TusStep& step, UploadResult result);

}  // namespace qxl
