// SPDX-License-Identifier: Apache-2.0
#include "resumable/tus_handler.h"

#include <algorithm>

#include "actions/authorize.h"
#include "common/text.h"
#include "common/widths.h"
#include "intake/extension_lists.h"
#include "intake/local_file.h"
#include "kit/address_share.h"
#include "kit/http_fields.h"
#include "platform/block_copy.h"
#include "platform/file.h"
#include "platform/partial_file.h"
#include "request/cross_origin.h"
#include "resumable/append_body.h"
#include "resumable/completion.h"
#include "resumable/expiry_sweep.h"
#include "resumable/piece_checksum.h"
#include "resumable/piece_input.h"
#include "resumable/piece_read.h"
#include "resumable/protocol_errors.h"
#include "resumable/resumable_settings.h"
#include "resumable/takeover.h"
#include "resumable/tus_headers.h"
#include "resumable/upload_id.h"
#include "resumable/upload_metadata.h"

namespace qxl {
namespace {

constexpr const char* kExposedHeaders =
    "Upload-Offset, Upload-Length, Upload-Defer-Length, Upload-Metadata, Upload-Expires, Upload-Concat, "
    "Location, Tus-Resumable, "
    "Tus-Version, Tus-Max-Size, Tus-Extension, Tus-Checksum-Algorithm, Quaxel-Status, "
    "Quaxel-Message, Quaxel-Upload-Id, Quaxel-Stored-Name, Quaxel-Result-Url";
// Named in the answer to a preflight: a browser does not send a cross-origin request carrying a
// header that needs permission and is missing here.
constexpr const char* kAllowedHeaders =
    "Authorization, Origin, X-Requested-With, X-Request-ID, X-HTTP-Method-Override, Content-Type, "
    "Upload-Length, Upload-Offset, Tus-Resumable, Upload-Metadata, Upload-Defer-Length, "
    "Upload-Concat, Upload-Checksum, Accept";
constexpr const char* kAllowedMethods = "POST, HEAD, PATCH, DELETE, OPTIONS";

// What the protocol reads of a request.
struct TusInput {
    TusMethod method = TusMethod::Other;
    TusTarget target;
    std::optional<std::string> version, length, deferLength, concat, offset, checksum, origin,
        preflight;
    bool checksumTooLong = false;
    std::optional<std::string> metadata;
    bool metadataTooLong = false;
    std::string user;  // REMOTE_USER: who the front signed in; empty: nobody
    std::string contentType;
    uint64_t contentLength = 0;  // 0 also when unknown
    bool lengthUnknown = false;  // a body without a length: it ends where it ends
};

TusInput ReadInput(const Request& req) {
    auto header = [&](const char* name) { return req.Variable(name); };
    TusInput in;
    const std::string& method = req.method;
    std::optional<std::string> override = header("HTTP_X_HTTP_METHOD_OVERRIDE");
    in.method =
        MethodOf(method, override ? std::optional<std::string_view>(*override) : std::nullopt);
    in.target = TargetOf(req.pathInfo.value_or(""));
    in.version = header("HTTP_TUS_RESUMABLE");
    in.length = header("HTTP_UPLOAD_LENGTH");
    in.deferLength = header("HTTP_UPLOAD_DEFER_LENGTH");
    in.concat = header("HTTP_UPLOAD_CONCAT");
    in.offset = header("HTTP_UPLOAD_OFFSET");
    in.checksum = req.Variable("HTTP_UPLOAD_CHECKSUM", width::kServerVariable, &in.checksumTooLong);
    in.origin = header("HTTP_ORIGIN");
    in.preflight = header("HTTP_ACCESS_CONTROL_REQUEST_METHOD");
    ReadPieceInput(req, in);
    return in;
}

// What every answer of the request shares.
class Exchange {
public:
    // The parameters hide the members of the same name, and `settings` has been moved from by the
    // time the store is built: hence this->settings. It works because `settings` is declared
    // before `store`, and members are initialised in that order.
    Exchange(Request& req, ResumableSettings settings, TusInput in)
        : req(req),
          settings(std::move(settings)),
          in(std::move(in)),
          store(this->settings.storeDir) {}

    TusStep Answer(int status, std::string text = {}) const {
        TusStep step;
        step.status = status;
        step.text = text.empty() ? std::string() : text + "\n";
        step.headOnly = in.method == TusMethod::Head;
        Add(step, "Tus-Resumable", std::string(kTusVersion));
        AddCors(step);
        return step;
    }
    // A refusal of the protocol's own: its catalogue row.
    TusStep Error(ProtocolError error, int64_t sent = 0, int64_t expected = 0) const {
        const ErrorRow& row = RowOf(error);
        TusStep step = Answer(row.status);
        step.text = ErrorText(row, sent, expected);
        step.label = row.label;
        return step;
    }
    TusStep Refusal(decltype(TusStep::verdict) verdict, int status = 0,
                    std::error_code error = {}) const {
        TusStep step = Answer(status);
        step.kind = TusStepKind::Refusal;
        step.verdict = verdict;
        step.error = error;
        return step;
    }
    static void Add(TusStep& step, std::string name, std::string value) {
        step.headers.push_back({std::move(name), std::move(value)});
    }
    void AddExpiry(TusStep& step, std::time_t changed) const {
        if (settings.expiry.count() > 0)
            Add(step, "Upload-Expires", qxkit::HttpDate(changed + settings.expiry.count()));
    }
    // An upload made by a signed-in user is that user's alone; one made
    // without a login is anyone's who has its address.
    bool MayUse(const UploadRecord& record) const {
        return record.user.empty() || record.user == in.user;
    }
    TusStep NotTheCreator() const { return Error(ProtocolError::OtherUser); }
    // The site's authorization call for this upload of length bytes: a
    // Refusal (978, or 979 without an answer), else a plain Answer to go on.
    TusStep SiteRefusal(int64_t length) const {
        const Authorization said = AuthorizeUpload(req, "resumable", uint64_t(length), &req.info.RemoteFilename);
        if (said.verdict == AuthorizeVerdict::Allowed) return Answer(200);
        if (!said.why.empty()) req.Trace("Authorization call failed: %s", said.why);
        TusStep step = Refusal(said.verdict);
        step.siteMessage = said.message;
        return step;
    }
    std::string UploadUrl(const std::string& id) const {
        return req.ScriptName().value_or("") + "/files/" + id;
    }

    Request& req;
    const ResumableSettings settings;
    const TusInput in;
    const UploadStore store;

private:
    bool OriginAllowed() const {
        return in.origin && OriginListed(settings.allowOrigin, *in.origin);
    }
    void AddCors(TusStep& step) const {
        if (!OriginAllowed()) return;
        Add(step, "Access-Control-Allow-Origin", *in.origin);
        Add(step, "Vary", "Origin");
        Add(step, "Access-Control-Expose-Headers", kExposedHeaders);
        if (in.method == TusMethod::Options && in.preflight) {
            Add(step, "Access-Control-Allow-Methods", kAllowedMethods);
            Add(step, "Access-Control-Allow-Headers", kAllowedHeaders);
            Add(step, "Access-Control-Max-Age", "86400");
        }
    }
};

// The bound of an upload whose length is deferred, without a Maxsize: the
// largest integer a JSON number holds exactly.
constexpr int64_t kLargestDeferredLength = (int64_t(1) << 53) - 1;

// The largest Upload-Length admitted: one byte below a positive Maxsize.
std::optional<int64_t> MaxUploadLength(const Request& req) { return req.policy().LargestLength(); }

// Tells a client what is offered before it creates anything. Tus-Max-Size is left out when there
// is no limit, since a 0 there would say that only empty files are taken.
TusStep Options(const Exchange& x) {
    TusStep step = x.Answer(204);
    Exchange::Add(step, "Tus-Version", std::string(kTusVersion));
    Exchange::Add(step, "Tus-Extension", kTusExtensions);
    Exchange::Add(step, "Tus-Checksum-Algorithm", kChecksumAlgorithms);
    if (std::optional<int64_t> max = MaxUploadLength(x.req))
        Exchange::Add(step, "Tus-Max-Size", std::to_string(*max));
    return step;
}

// A name a stored file can have: not empty, not "." or "..", no control.
bool UsableName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && !HasControlByte(name);
}

TusStep AppendTo(Exchange& x, HeldUpload upload, int64_t clientOffset, TusStep done);
TusStep AfterPiece(const Exchange& x, HeldUpload upload, const PieceEnd& end, TusStep done);

// Holds the upload, ending a request that still appends to it for a client
// that has given that request up: only for a request the upload's user may
// make.
Hold TakeOver(const Exchange& x, const std::string& id) {
    return TakeOverUpload(x.store, id, [&x](const UploadRecord& record) { return x.MayUse(record); });
}

// The answer to a PATCH or DELETE whose upload cannot be held.
TusStep NotHeld(const Exchange& x, HoldFailure failure) {
    return x.Error(failure == HoldFailure::Busy ? ProtocolError::TusBusy : ProtocolError::NotFound);
}

// Finishes an upload whose completion was cut off: it ends as an internal
// error, as a form upload that broke down would (the caller holds it).
TusStep Abandon(const Exchange& x, HeldUpload upload, int status) {
    TusStep step = x.Answer(status);
    step.kind = TusStepKind::Abandoned;
    x.req.info.UploadId = upload.record.uploadId;
    // The state becomes Completing only after the last byte is in, so the offset reported is the
    // whole length and the client has nothing left to send.
    Exchange::Add(step, "Upload-Offset", std::to_string(upload.record.length));
    (void)platform::RemoveFile(upload.DataPath());
    // The upload goes along in the step, still held, so that SaveResult can store the outcome with
    // it before letting it go.
    step.upload = std::move(upload);
    return step;
}

// Answers a finished upload from its saved result, for a client that lost the first answer:
// nothing is placed or run again here. The caller picks the HTTP status, because a HEAD reports
// 200 whatever the completion answered.
TusStep Repeat(const Exchange& x, const UploadRecord& record, int status) {
    TusStep step = x.Answer(status);
    step.kind = TusStepKind::Finished;
    step.finished = record.result;
    Exchange::Add(step, "Upload-Offset", std::to_string(record.length));
    return step;
}

// Holds the parts a final upload names, each a finished part of this
// user's; their total length, or nullopt with the refusal in `refused`.
std::optional<int64_t> HoldParts(const Exchange& x, const std::vector<std::string>& ids,
                                 std::vector<HeldUpload>& parts, TusStep& refused) {
    int64_t total = 0;
    for (const std::string& id : ids) {
        if (!IsUploadId(id)) {
            refused = x.Error(ProtocolError::TusConcatNotAnUpload);
            return std::nullopt;
        }
        Hold hold = HoldUpload(x.store, id);
        if (!hold.upload) {
            refused = x.Error(hold.failure == HoldFailure::Busy ? ProtocolError::TusConcatPartBusy
                                                                : ProtocolError::TusConcatPartGone);
            return std::nullopt;
        }
        const UploadRecord& record = hold.upload->record;
        if (!x.MayUse(record)) {
            refused = x.NotTheCreator();
            return std::nullopt;
        }
        if (!record.partial || record.state != UploadState::Open || record.offset != record.length) {
            refused = x.Error(ProtocolError::TusConcatPartUnfinished);
            return std::nullopt;
        }
        if (record.length > INT64_MAX - total) {
            refused = x.Error(ProtocolError::TusConcatTooLong);
            return std::nullopt;
        }
        total += record.length;
        parts.push_back(std::move(*hold.upload));
    }
    return total;
}

// The final upload of a concatenation: its parts' bytes, in order, become
// its own (in the kernel where the volume offers it, without a pass through
// memory), the parts go, and it ends as any upload does.
TusStep Concatenate(Exchange& x, HeldUpload upload, std::vector<HeldUpload>& parts, TusStep done) {
    Request& req = x.req;
    platform::OpenedFile data = platform::OpenForWriting(upload.DataPath());
    if (!data.fd) {
        req.Trace("Unable to open the upload's data file: %s", data.error.message());
        upload.Remove();
        return x.Error(ProtocolError::DataNotOpened);
    }
    for (HeldUpload& part : parts) {
        platform::OpenedFile from = platform::OpenForReading(part.DataPath());
        std::error_code error = from.error;
        if (from.fd) {
            const platform::BlockCopy copy =
                platform::CopyBlocks(from.fd.Get(), 0, uint64_t(part.record.length), data.fd.Get());
            error = copy.error;
            if (!error && copy.copied != uint64_t(part.record.length)) error = std::make_error_code(std::errc::io_error);
        }
        if (error) {
            // The parts stay for another try; the final upload goes.
            req.Trace("Unable to write the upload's data file!");
            upload.Remove();
            return x.Refusal(SpoolResult::DumpWriteFailed, 0, error);
        }
    }
    if (!data.fd.Close()) {
        const std::error_code error = platform::LastError();
        upload.Remove();
        return x.Refusal(SpoolResult::DumpWriteFailed, 0, error);
    }
    upload.record.offset = upload.record.length;
    if (const std::error_code saved = upload.Save()) {
        upload.Remove();
        return x.Refusal(SpoolResult::DumpWriteFailed, 0, saved);
    }
    for (HeldUpload& part : parts) part.Remove();
    Exchange::Add(done, "Upload-Offset", std::to_string(upload.record.offset));
    req.Trace("Resumable upload: every byte is in.");
    return CompleteUpload(req, std::move(upload), std::move(done));
}

TusStep Create(Exchange& x) {
    Request& req = x.req;
    const TusInput& in = x.in;
    req.Trace("Resumable upload: creation...");
    std::optional<ConcatHeader> concat;
    if (in.concat) {
        concat = ParseConcatHeader(*in.concat);
        if (!concat) return x.Error(ProtocolError::TusConcatInvalid);
    }
    const bool partial = concat && !concat->final;
    bool deferred = false;
    std::vector<HeldUpload> parts;
    std::optional<int64_t> length;
    if (concat && concat->final) {
        // The final upload of a concatenation: its bytes are its parts'.
        if (in.contentLength > 0 || in.lengthUnknown)
            return x.Error(ProtocolError::TusConcatFinalBody);
        TusStep refused = x.Answer(200);
        length = HoldParts(x, concat->ids, parts, refused);
        if (!length) return refused;
    } else {
        if (!in.length) {
            if (!in.deferLength) return x.Error(ProtocolError::TusLengthMissing);
            if (qxkit::TrimBlanks(*in.deferLength) != "1")
                return x.Error(ProtocolError::TusDeferLengthInvalid);
            if (concat) return x.Error(ProtocolError::TusConcatPartLength);
            // Bound by what would be admitted until a PATCH tells the length.
            deferred = true;
            length = MaxUploadLength(req).value_or(kLargestDeferredLength);
        } else {
            length = ParseByteCount(*in.length);
            if (!length) return x.Error(ProtocolError::TusLengthInvalid);
        }
    }
    if (x.in.metadataTooLong) return x.Error(ProtocolError::MetadataTooLong);
    std::optional<std::vector<MetadataPair>> pairs = ParseUploadMetadata(in.metadata.value_or(""));
    if (!pairs) return x.Error(ProtocolError::MetadataInvalid);
    if ((in.contentLength > 0 || in.lengthUnknown) && !IsOffsetStream(in.contentType))
        return x.Error(ProtocolError::TusCreationType);
    if (int64_t(in.contentLength) > *length) return x.Error(ProtocolError::TusBodyOverLength);
    if (x.settings.maxChunk > 0 && in.contentLength > x.settings.maxChunk)
        return x.Error(ProtocolError::TusChunkTooLong);

    // The rules of a form upload, judged before a byte is sent.
    // A deferred length is judged when it is told; until then each piece
    // claims its own room.
    const uint64_t judged = deferred ? 0 : uint64_t(*length);
    if (const Admission admission = AdmitUploadOf(req, judged, deferred ? in.contentLength : judged, in.contentLength);
        admission != Admission::Admitted)
        return x.Refusal(admission);

    // A part of a concatenation has no name of its own: the final upload
    // names the file, and is judged by it.
    if (!partial) {
        req.info.RemoteFilename = RemoteFilenameOf(FileNamePair(*pairs));
        req.Trace("Remote file is: %s", req.info.RemoteFilename);
        if (!UsableName(req.info.RemoteFilename) || !LocalNameFits(req)) {
            // As a file part whose name cannot be a file's: it takes its number
            // and is refused, before a byte is sent rather than after the last.
            (void)NameLocalFile(req);
            return x.Refusal(IntakeResult::CannotCreate, 400);
        }
        if (!ExtensionAllowed(req, req.info.RemoteFilename)) {
            (void)NameLocalFile(req);
            return x.Refusal(IntakeResult::ExtensionRefused);
        }
    }

    UploadRecord record;
    record.length = *length;
    record.metadata = in.metadata.value_or("");
    record.query = req.query;
    record.targetDirectory = req.info.TargetDirectory;
    record.uploadId = req.info.UploadId;
    record.user = in.user;
    record.partial = partial;
    record.lengthDeferred = deferred;
    std::optional<std::string> address = req.Variable("REMOTE_ADDR");
    if (!address) address = req.Variable("REMOTE_HOST");
    record.client = qxkit::AddressShareOf(address.value_or(""));
    if (const SlotVerdict room = UnfinishedRoom(x.store, record.client, x.settings.caps);
        room != SlotVerdict::Taken) {
        req.Trace("Too many unfinished uploads!");
        return x.Refusal(room);
    }
    // The site's own sign-in decides, before a byte is sent (after the caps:
    // a flood past them costs the site no call).
    if (AuthorizeOn(req)) {
        if (TusStep refused = x.SiteRefusal(*length); refused.kind == TusStepKind::Refusal) return refused;
    }
    Creation created = CreateUpload(x.store, record);
    if (!created.upload) {
        req.Trace("Cannot open data file");
        return x.Refusal(SpoolResult::DumpNotCreated, 0, created.error);
    }
    // Another creation may have taken the last place meanwhile.
    if (const SlotVerdict slot = TakeUnfinishedSlot(x.store, record.client, x.settings.caps);
        slot != SlotVerdict::Taken) {
        RemoveUploadFiles(x.store, created.upload->Id());
        req.Trace("Too many unfinished uploads!");
        return x.Refusal(slot);
    }
    req.Trace("Resumable upload created: %s", created.upload->Id());
    TusStep done = x.Answer(201);
    Exchange::Add(done, "Location", x.UploadUrl(created.upload->Id()));
    if (!parts.empty()) return Concatenate(x, std::move(*created.upload), parts, std::move(done));
    if (in.contentLength > 0 || in.lengthUnknown || *length == 0)
        return AppendTo(x, std::move(*created.upload), 0, std::move(done));
    Exchange::Add(done, "Upload-Offset", "0");
    x.AddExpiry(done, created.upload->changed);
    return done;
}

TusStep Head(Exchange& x) {
    const std::string& id = x.in.target.id;
    if (!IsUploadId(id)) return x.Error(ProtocolError::NotFound);
    std::optional<UploadView> view = ViewUpload(x.store, id);
    if (!view) return x.Error(ProtocolError::NotFound);
    const UploadRecord& record = view->record;
    if (!x.MayUse(record)) return x.NotTheCreator();
    if (record.state == UploadState::Open && UploadBusy(x.store, id)) {
        // The offset of a request still under way is not known yet: that
        // request ends, and the offset it recorded is told.
        Hold hold = TakeOver(x, id);
        if (!hold.upload) return NotHeld(x, hold.failure);
        *view = UploadView{hold.upload->record, hold.upload->changed};
    }
    if (record.state == UploadState::Completing) {
        // Held by the request that completes it: 423 until its result is in.
        Hold hold = HoldUpload(x.store, id);
        if (!hold.upload) return NotHeld(x, hold.failure);
        if (hold.upload->record.state == UploadState::Completing)
            return Abandon(x, std::move(*hold.upload), 200);
        return Repeat(x, hold.upload->record, 200);
    }
    if (record.state == UploadState::Done) {
        if (Expired(view->changed, x.settings.expiry, std::time(nullptr)))
            return x.Error(ProtocolError::Expired);
        TusStep step = Repeat(x, record, 200);
        Exchange::Add(step, "Upload-Length", std::to_string(record.length));
        Exchange::Add(step, "Cache-Control", "no-store");
        return step;
    }
    if (Expired(view->changed, x.settings.expiry, std::time(nullptr)))
        return x.Error(ProtocolError::Expired);
    TusStep step = x.Answer(200);
    Exchange::Add(step, "Upload-Offset", std::to_string(record.offset));
    if (record.lengthDeferred)
        Exchange::Add(step, "Upload-Defer-Length", "1");
    else
        Exchange::Add(step, "Upload-Length", std::to_string(record.length));
    if (!record.metadata.empty()) Exchange::Add(step, "Upload-Metadata", record.metadata);
    if (record.partial) Exchange::Add(step, "Upload-Concat", "partial");
    x.AddExpiry(step, view->changed);
    Exchange::Add(step, "Cache-Control", "no-store");
    return step;
}

TusStep Patch(Exchange& x) {
    const TusInput& in = x.in;
    const std::string& id = in.target.id;
    if (!IsUploadId(id)) return x.Error(ProtocolError::NotFound);
    if (!IsOffsetStream(in.contentType)) return x.Error(ProtocolError::TusPatchType);
    if (!in.offset) return x.Error(ProtocolError::OffsetMissing);
    const std::optional<int64_t> offset = ParseByteCount(*in.offset);
    if (!offset) return x.Error(ProtocolError::OffsetInvalid);
    Hold hold = TakeOver(x, id);
    if (!hold.upload) return NotHeld(x, hold.failure);
    HeldUpload& upload = *hold.upload;
    if (!x.MayUse(upload.record)) return x.NotTheCreator();
    x.req.Trace("Resumable upload: appending to %s", id);
    switch (upload.record.state) {
        case UploadState::Completing: return Abandon(x, std::move(upload), 500);
        case UploadState::Done:
            if (*offset != upload.record.length) {
                TusStep step = x.Error(ProtocolError::TusComplete);
                Exchange::Add(step, "Upload-Offset", std::to_string(upload.record.length));
                return step;
            }
            if (in.contentLength > 0) return x.Error(ProtocolError::TusCompleteBody);
            return Repeat(x, upload.record, upload.record.result.httpStatus);
        case UploadState::Open: break;
    }
    if (Expired(upload.changed, x.settings.expiry, std::time(nullptr))) {
        upload.Remove();
        return x.Error(ProtocolError::Expired);
    }
    if (in.length) {
        const std::optional<int64_t> told = ParseByteCount(*in.length);
        if (!told) return x.Error(ProtocolError::TusLengthInvalid);
        if (!upload.record.lengthDeferred) {
            if (*told != upload.record.length) return x.Error(ProtocolError::TusLengthDiffers);
        } else {
            // The length is told: judged now as it would have been at creation.
            if (*told < upload.record.offset) return x.Error(ProtocolError::TusLengthBelowOffset);
            if (const Admission admission = AdmitUploadOf(x.req, uint64_t(*told), uint64_t(*told - upload.record.offset),
                                                          in.contentLength);
                admission != Admission::Admitted)
                return x.Refusal(admission);
            upload.record.length = *told;
            upload.record.lengthDeferred = false;
        }
    }
    return AppendTo(x, std::move(upload), *offset, x.Answer(204));
}

// Appends the body at clientOffset; `done` is the answer of a piece that is
// not the last (201 with Location for a creation, 204 for a PATCH), and the
// base of the answer to the last.
TusStep AppendTo(Exchange& x, HeldUpload upload, int64_t clientOffset, TusStep done) {
    Request& req = x.req;
    const TusInput& in = x.in;
    UploadRecord& record = upload.record;

    std::optional<ChecksumHeader> checksumHeader;
    std::optional<PieceChecksum> checksum;
    if (in.checksum) {
        checksumHeader = ParseChecksumHeader(*in.checksum);
        if (!checksumHeader) return x.Error(ProtocolError::TusChecksumInvalid);
        checksum = PieceChecksum::For(checksumHeader->algorithm);
        if (!checksum) return x.Error(ProtocolError::TusChecksumAlgorithm);
    }

    CommittedData opened = OpenCommitted(upload);
    platform::OpenedFile& data = opened.data;
    if (!data.fd) {
        req.Trace("Unable to reopen the upload's data file: %s", data.error.message());
        return x.Error(ProtocolError::DataNotOpened);
    }
    if (opened.cutFailed) return x.Refusal(SpoolResult::DumpWriteFailed, 0, opened.cutFailed);
    const int64_t committed = opened.committed;
    if (clientOffset != committed) {
        TusStep step = x.Error(ProtocolError::TusOffsetMismatch, clientOffset, committed);
        Exchange::Add(step, "Upload-Offset", std::to_string(committed));
        return step;
    }
    if (committed + int64_t(in.contentLength) > record.length)
        return x.Error(ProtocolError::TusBodyPastLength);
    if (x.settings.maxChunk > 0 && in.contentLength > x.settings.maxChunk)
        return x.Error(ProtocolError::TusChunkTooLong);
    Piece piece;
    piece.committed = committed;
    piece.claim = record.lengthDeferred ? in.contentLength : uint64_t(record.length - committed);
    piece.contentLength = in.contentLength;
    piece.lengthUnknown = in.lengthUnknown;
    piece.maxChunk = x.settings.maxChunk;
    std::string digest = checksumHeader ? std::string(checksumHeader->digest) : std::string();
    return PieceToRead(std::make_shared<PieceRead>(
        req, std::move(upload), x.store.Dir(), std::move(data.fd), std::move(piece),
        std::move(checksum), std::move(digest), std::move(done),
        [x](HeldUpload held, const PieceEnd& end, TusStep next) {
            return AfterPiece(x, std::move(held), end, std::move(next));
        }));
}

// The answer once the piece has ended: its offset, or the upload's
// completion when every byte is in.
TusStep AfterPiece(const Exchange& x, HeldUpload upload, const PieceEnd& end, TusStep done) {
    Request& req = x.req;
    UploadRecord& record = upload.record;
    if (end.refused == PieceEnd::Refused::NoRoom) return x.Refusal(Admission::NoDiskSpace);
    if (end.refused == PieceEnd::Refused::PositionFailed) return x.Refusal(SpoolResult::DumpWriteFailed, 0, end.error);
    const Appended& appended = end.appended;
    const bool chunkBound = end.chunkBound;
    const bool mismatch = end.mismatch;
    const std::error_code& saved = end.error;

    if (appended.end == Appended::End::WriteFailed) {
        req.Trace("Unable to write the upload's data file!");
        TusStep step = x.Refusal(SpoolResult::DumpWriteFailed, 0, appended.error);
        Exchange::Add(step, "Upload-Offset", std::to_string(record.offset));
        return step;
    }
    if (appended.end == Appended::End::TooLong) {
        TusStep step =
            x.Error(chunkBound ? ProtocolError::TusChunkTooLong : ProtocolError::TusBodyPastLength);
        Exchange::Add(step, "Upload-Offset", std::to_string(record.offset));
        return step;
    }
    if (appended.end == Appended::End::BodyBroke) {
        TusStep step = x.Error(ProtocolError::TusBodyBroke);
        Exchange::Add(step, "Upload-Offset", std::to_string(record.offset));
        return step;
    }
    if (mismatch) {
        TusStep step = x.Error(ProtocolError::TusChecksumMismatch);
        Exchange::Add(step, "Upload-Offset", std::to_string(record.offset));
        return step;
    }
    if (saved) return x.Refusal(SpoolResult::DumpWriteFailed, 0, saved);
    Exchange::Add(done, "Upload-Offset", std::to_string(record.offset));
    // A part of a concatenation is complete at its length: its bytes wait
    // for the final upload that names it.
    if (record.offset < record.length || record.partial || record.lengthDeferred) {
        x.AddExpiry(done, upload.changed);
        return done;
    }
    req.Trace("Resumable upload: every byte is in.");
    return CompleteUpload(req, std::move(upload), std::move(done));
}

TusStep Terminate(Exchange& x) {
    const std::string& id = x.in.target.id;
    if (!IsUploadId(id)) return x.Error(ProtocolError::NotFound);
    Hold hold = TakeOver(x, id);
    if (!hold.upload) return NotHeld(x, hold.failure);
    if (!x.MayUse(hold.upload->record)) return x.NotTheCreator();
    x.req.Trace("Resumable upload: terminated %s", id);
    hold.upload->Remove();
    return x.Answer(204);
}

TusStep NotAllowed(const Exchange& x, const char* allow) {
    TusStep step = x.Error(ProtocolError::TusMethodNotAllowed);
    Exchange::Add(step, "Allow", allow);
    return step;
}

}  // namespace

TusStep HandleResumable(Request& req) {
    req.Trace("Extracting httpd pathinfo...");
    Exchange x(req, ReadResumableSettings(req), ReadInput(req));
    SweepExpiredUploads(x.store, x.settings.expiry);
    const TusInput& in = x.in;
    if (in.target.kind == TusTargetKind::Other) return x.Error(ProtocolError::NotFound);
    if (in.method == TusMethod::Options) return Options(x);
    if (!in.version || std::string_view(*in.version) != kTusVersion) {
        TusStep step = x.Error(ProtocolError::TusVersion);
        Exchange::Add(step, "Tus-Version", std::string(kTusVersion));
        return step;
    }
    // A digest that does not fit is refused, never passed over: the piece
    // would be kept unverified.
    if (in.checksumTooLong && (in.method == TusMethod::Post || in.method == TusMethod::Patch))
        return x.Error(ProtocolError::TusChecksumTooLong);
    if (in.target.kind == TusTargetKind::Collection) {
        if (in.method == TusMethod::Post) return Create(x);
        return NotAllowed(x, "OPTIONS, POST");
    }
    switch (in.method) {
        case TusMethod::Head: return Head(x);
        case TusMethod::Patch: return Patch(x);
        case TusMethod::Delete: return Terminate(x);
        default: return NotAllowed(x, "OPTIONS, HEAD, PATCH, DELETE");
    }
}

}  // namespace qxl
