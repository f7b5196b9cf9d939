// SPDX-License-Identifier: Apache-2.0
#include "resumable/completion.h"

#include <utility>
#include <vector>

#include "actions/authorize.h"
#include "actions/virus_scan.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/widths.h"
#include "intake/local_file.h"
#include "intake/query_directives.h"
#include "platform/file.h"
#include "resumable/upload_metadata.h"

namespace qxl {
namespace {

// The start of every completion: the upload leaves the unfinished ones and
// is marked completing (a HEAD meanwhile then waits for the result instead
// of taking it for an unfinished one; should the write fail, the lock held
// until the result is saved keeps it waiting all the same), and the request
// takes the upload's identifier and the target its creating request's
// directives named, judged again now.
void BeginCompletion(Request& req, HeldUpload& upload) {
    UploadRecord& record = upload.record;
    upload.LeaveUnfinished();
    record.state = UploadState::Completing;
    (void)upload.Save();
    req.info = UploadInfo{};
    req.info.UploadId = record.uploadId;
    std::string target = req.policy().targetDir;
    std::string dumpName;
    req.subDirectory = platform::HeldDirectory{};
    ApplyQueryDirectives(req, record.query.c_str(), target, dumpName);
    req.info.TargetDirectory = CutToWidth(target, width::kTargetDirectory);
}

// Asked again before anything is placed: the session that created the
// upload may have ended since. A refusal places nothing, the upload goes,
// and base becomes the refusal: true then.
bool SiteRefuses(Request& req, HeldUpload& upload, const std::string* fileName, TusStep& base) {
    if (!AuthorizeOn(req)) return false;
    const Authorization said = AuthorizeUpload(req, "resumable", uint64_t(upload.record.length), fileName);
    if (said.verdict == AuthorizeVerdict::Allowed) return false;
    if (!said.why.empty()) req.Trace("Authorization call failed: %s", said.why);
    upload.Remove();
    base.kind = TusStepKind::Refusal;
    base.status = 0;
    base.verdict = said.verdict;
    base.siteMessage = said.message;
    return true;
}

}  // namespace

std::string FileSha256Hex(const std::string& path) {
    platform::OpenedFile opened = platform::OpenForReading(path);
    if (!opened.fd) return {};
    Sha256 hash;
    std::vector<char> block(1024 * 1024);
    for (;;) {
        const platform::IoResult read =
            platform::ReadFull(opened.fd.Get(), block.data(), block.size());
        if (read.error) return {};
        hash.Update(block.data(), read.bytes);
        if (read.bytes < block.size()) break;
    }
    return hash.FinishHex();
}

TusStep CompleteUpload(Request& req, HeldUpload upload, TusStep base) {
    UploadRecord& record = upload.record;
    BeginCompletion(req, upload);
    req.info.LocalFilesize = std::to_string(record.length);
    // The metadata was judged when the upload was created.
    const std::vector<MetadataPair> pairs =
        ParseUploadMetadata(record.metadata).value_or(std::vector<MetadataPair>{});
    const MetadataPair* name = FileNamePair(pairs);
    req.info.RemoteFilename = RemoteFilenameOf(name);
    req.info.FormFields = MetadataFields(pairs, name);
    req.Trace("Remote file is: %s", req.info.RemoteFilename);

    req.parts = UploadParts{};
    UploadedFile& file = req.parts.files.emplace_back();
    file.field = name != nullptr ? name->key : std::string();
    file.clientName = req.info.RemoteFilename;
    file.size = uint64_t(record.length);
    for (const MetadataPair& pair : pairs)
        if (&pair != name) req.parts.fields.push_back({pair.key, pair.value});

    if (SiteRefuses(req, upload, &req.info.RemoteFilename, base)) return base;

    const std::string data = upload.DataPath();
    if (ScanVerdictAwaited(req.settings)) {
        // Scanned where it is, in the store: it takes its name only once it
        // has passed, and a crash meanwhile leaves it there, for the next
        // request to settle as abandoned.
        std::string finalPath;
        base.result = JudgeCompleteFile(req, finalPath);
        if (base.result == IntakeResult::Stored) base.held.emplace_back(0, data, finalPath);
    } else {
        base.result = PlaceCompleteFile(req, data);
    }
    if (base.result == IntakeResult::Stored) {
        file.storedPath = req.info.LocalFilename;
    } else {
        // A part that is not stored leaves no file; its bytes are not kept.
        (void)platform::RemoveFile(data);
    }
    base.kind = TusStepKind::Completion;
    base.query = record.query;
    base.upload = std::move(upload);
    return base;
}

TusStep CompleteFormUpload(Request& req, HeldUpload upload, TusStep base) {
    const UploadRecord& record = upload.record;
    BeginCompletion(req, upload);
    req.parts = UploadParts{};
    if (SiteRefuses(req, upload, nullptr, base)) return base;
    base.kind = TusStepKind::Completion;
    base.formBody = upload.DataPath();
    base.query = record.query;
    base.upload = std::move(upload);
    return base;
}

CreationQuery::CreationQuery(Request& req, std::string query)
    : req_(req), saved_(std::exchange(req.query, std::move(query))) {}

CreationQuery::~CreationQuery() { req_.query = std::move(saved_); }

void HashStoredFile(Request& req, const HeldFiles& held) {
    if (req.parts.files.empty() || req.parts.files.front().storedPath.empty()) return;
    req.info.FileSha256 =
        FileSha256Hex(held.empty() ? req.localCopies.PathFor(req.parts.files.front().storedPath)
                                   : held.front().ScanPath());
    req.parts.files.front().sha256 = req.info.FileSha256;
}

void SaveResult(TusStep& step, UploadResult result) {
    if (step.upload) {
        step.upload->record.state = UploadState::Done;
        step.upload->record.result = result;
        // A record that cannot be written leaves the upload completing: the
        // next request for it settles it as abandoned.
        (void)step.upload->Save();
        step.upload.reset();
    }
    step.finished = std::move(result);
}

}  // namespace qxl
