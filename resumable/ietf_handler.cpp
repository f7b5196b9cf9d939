// SPDX-License-Identifier: Apache-2.0
#include "resumable/ietf_handler.h"

#include <algorithm>
#include <vector>

#include "actions/authorize.h"
#include "common/text.h"
#include "common/widths.h"
#include "intake/admission.h"
#include "intake/extension_lists.h"
#include "intake/local_file.h"
#include "intake/part_header.h"
#include "kit/address_share.h"
#include "kit/ascii.h"
#include "kit/base64.h"
#include "platform/file.h"
#include "platform/partial_file.h"
#include "request/server_answer.h"
#include "resumable/append_body.h"
#include "resumable/completion.h"
#include "resumable/expiry_sweep.h"
#include "resumable/ietf_headers.h"
#include "resumable/piece_checksum.h"
#include "resumable/piece_input.h"
#include "resumable/piece_read.h"
#include "resumable/protocol_errors.h"
#include "resumable/resumable_settings.h"
#include "resumable/takeover.h"
#include "resumable/tus_headers.h"
#include "resumable/unfinished_uploads.h"
#include "resumable/upload_id.h"
#include "resumable/upload_metadata.h"

namespace qxl {
namespace {

constexpr int kUploadResumptionSupported = 104;

struct IetfInput {
    int interop = kNewestInterop;  // the version whose details apply
    bool named = false;            // the request named a version this server speaks
    std::string method;
    std::optional<TusTarget> target;  // under /files; nullopt: the mount itself (a creation)
    std::optional<bool> complete;
    std::optional<std::string> offset, length, contentDigest, reprDigest, disposition, metadata;
    bool metadataTooLong = false;
    std::string contentType, user;
    uint64_t contentLength = 0;  // 0 also when unknown
    bool lengthUnknown = false;  // a body without a length (chunked)
};

IetfInput ReadInput(const Request& req) {
    auto header = [&](const char* name) { return req.Variable(name); };
    IetfInput in;
    // Without a version (the final protocol) or with one not spoken here,
    // the newest details apply and no 104 is sent.
    if (std::optional<std::string> version = header("HTTP_UPLOAD_DRAFT_INTEROP_VERSION")) {
        if (std::optional<int> accepted = AcceptedInterop(*version)) {
            in.interop = *accepted;
            in.named = true;
        }
    }
    in.method = req.method;
    if (req.pathInfo && IsResumablePath(req.pathInfo->c_str())) {
        TusTarget target = TargetOf(*req.pathInfo);
        if (target.kind != TusTargetKind::Collection) in.target = std::move(target);
    }
    const std::optional<std::string> incomplete = header("HTTP_UPLOAD_INCOMPLETE");
    const std::optional<std::string> complete = header("HTTP_UPLOAD_COMPLETE");
    in.complete = RequestCompletes(in.interop, incomplete ? std::optional<std::string_view>(*incomplete) : std::nullopt,
                                   complete ? std::optional<std::string_view>(*complete) : std::nullopt);
    in.offset = header("HTTP_UPLOAD_OFFSET");
    in.length = header("HTTP_UPLOAD_LENGTH");
    in.contentDigest = header("HTTP_CONTENT_DIGEST");
    in.reprDigest = header("HTTP_REPR_DIGEST");
    in.disposition = header("HTTP_CONTENT_DISPOSITION");
    ReadPieceInput(req, in);
    return in;
}

// The largest representation admitted: one byte below a positive Maxsize.
std::optional<int64_t> MaxUploadLength(const Request& req) { return req.policy().LargestLength(); }

bool UsableName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && !HasControlByte(name);
}

class Exchange {
public:
    Exchange(Request& req, ResumableSettings settings, IetfInput in)
        : req(req), settings(std::move(settings)), in(std::move(in)), store(this->settings.storeDir) {}

    TusStep Answer(int status, std::string text = {}) const {
        TusStep step;
        step.status = status;
        step.text = text.empty() ? std::string() : text + "\n";
        step.headOnly = in.method == "HEAD";
        return step;
    }
    // A refusal's catalogue row, as a plain line or, where the row names a
    // problem type and the version has them, as its problem document.
    TusStep Error(ProtocolError error, std::optional<int64_t> expected = std::nullopt,
                  std::optional<int64_t> provided = std::nullopt) const {
        const ErrorRow& row = RowOf(error);
        TusStep step = Answer(row.status);
        step.text = ErrorText(row);
        step.label = row.label;
        if (!row.problem.empty() && HasProblemTypes(in.interop)) {
            step.text = ProblemJson(row.problem, row.text, expected, provided);
            step.contentType = kProblemJsonType;
        }
        return step;
    }
    // An answer of the protocol itself (not of the upload's target): the
    // upload stays open.
    TusStep Protocol(int status) const {
        TusStep step = Answer(status);
        AddCompleteness(step, false);
        return step;
    }
    TusStep Protocol(ProtocolError error, std::optional<int64_t> expected = std::nullopt,
                     std::optional<int64_t> provided = std::nullopt) const {
        TusStep step = Error(error, expected, provided);
        AddCompleteness(step, false);
        return step;
    }
    TusStep Refusal(decltype(TusStep::verdict) verdict, int status = 0, std::error_code error = {}) const {
        TusStep step = Answer(status);
        step.kind = TusStepKind::Refusal;
        step.verdict = verdict;
        step.error = error;
        // Refused by the rules a form upload is held to: the target's own
        // answer, nothing to resume.
        AddCompleteness(step, true);
        AddLimits(step, std::nullopt);
        return step;
    }
    void AddCompleteness(TusStep& step, bool complete) const {
        const CompletenessField field = CompletenessOf(in.interop, complete);
        Add(step, field.name, field.value);
    }
    static void Add(TusStep& step, std::string name, std::string value) {
        step.headers.push_back({std::move(name), std::move(value)});
    }
    UploadLimits Limits(std::optional<std::time_t> changed) const {
        UploadLimits limits;
        limits.maxSize = MaxUploadLength(req);
        limits.maxAppendSize = settings.maxChunk;
        if (settings.expiry.count() > 0 && changed)
            limits.secondsLeft = int64_t(*changed + settings.expiry.count() - std::time(nullptr));
        return limits;
    }
    std::string LimitText(std::optional<std::time_t> changed) const {
        return UploadLimitText(in.interop, Limits(changed));
    }
    void AddLimits(TusStep& step, std::optional<std::time_t> changed) const {
        if (std::string text = LimitText(changed); !text.empty()) Add(step, "Upload-Limit", text);
    }
    bool MayUse(const UploadRecord& record) const { return record.user.empty() || record.user == in.user; }
    std::string UploadUrl(const std::string& id) const {
        return req.ScriptName().value_or("") + "/files/" + id;
    }

    Request& req;
    const ResumableSettings settings;
    const IetfInput in;
    const UploadStore store;
};

// The 104 that tells the client where to resume, before any byte is read;
// only toward a client that named a version spoken here, and only where the
// host can send it (not toward a front that cannot take one).
void AnnounceResource(const Exchange& x, const std::string& location, std::time_t changed) {
    if (!x.in.named) return;
    std::string lines = "Location: " + location + "\r\n";
    if (std::string limits = x.LimitText(changed); !limits.empty()) lines += "Upload-Limit: " + limits + "\r\n";
    lines += "Upload-Draft-Interop-Version: " + std::to_string(x.in.interop) + "\r\n";
    if (SendInterimAnswer(x.req, kUploadResumptionSupported, lines))
        x.req.Trace("Resumable upload: 104 sent.");
}

std::optional<int64_t> ParsedLength(const std::optional<std::string>& text) {
    // A field that is no non-negative Integer is ignored, as if absent.
    if (!text) return std::nullopt;
    return ParseByteCount(*text);
}

// The client's name for the file: a tus-style Upload-Metadata (tus-js-client
// sends one), else Content-Disposition's filename, kept as metadata so that
// the completion reads it as it reads a tus upload's.
std::optional<std::string> MetadataOf(const IetfInput& in) {
    if (in.metadata) {
        if (!ParseUploadMetadata(*in.metadata)) return std::nullopt;
        return *in.metadata;
    }
    if (in.disposition) {
        if (std::optional<std::string_view> name = ExtractFileName(*in.disposition))
            return "filename " + qxkit::EncodeBase64(*name);
    }
    return std::string();
}

TusStep AppendTo(Exchange& x, HeldUpload upload, int64_t clientOffset, TusStep done);
TusStep AfterPiece(const Exchange& x, HeldUpload upload, const PieceEnd& end, TusStep done);

TusStep Create(Exchange& x) {
    Request& req = x.req;
    const IetfInput& in = x.in;
    req.Trace("Resumable upload (interop %s): creation...", std::to_string(in.interop));
    if (!in.complete) return x.Protocol(ProtocolError::IetfCompleteInvalid);
    const bool bodyLengthKnown = !in.lengthUnknown;
    std::optional<int64_t> length = ParsedLength(in.length);
    if (*in.complete && bodyLengthKnown) {
        if (length && *length != int64_t(in.contentLength))
            return x.Protocol(ProtocolError::IetfLengthConflict);
        length = int64_t(in.contentLength);
    }
    if (!length) return x.Protocol(ProtocolError::IetfLengthRequired);
    if (bodyLengthKnown && int64_t(in.contentLength) > *length)
        return x.Protocol(ProtocolError::IetfContentOverLength);
    // A form's body is kept as it comes and parsed once it is whole: its
    // parts' names and types are judged then, as a form upload's are.
    const bool formBody = IStartsWith(in.contentType, "multipart/form-data");
    if (in.metadataTooLong) return x.Protocol(ProtocolError::MetadataTooLong);
    std::optional<std::string> metadata = MetadataOf(in);
    if (!metadata) return x.Protocol(ProtocolError::MetadataInvalid);
    std::optional<std::string> reprDigest;
    if (in.reprDigest) {
        reprDigest = Sha256MemberOf(*in.reprDigest);
        if (!reprDigest) return x.Protocol(ProtocolError::IetfReprDigestInvalid);
    }
    if (x.settings.maxChunk > 0 && bodyLengthKnown && in.contentLength > x.settings.maxChunk) {
        TusStep step = x.Protocol(ProtocolError::IetfAppendSizeExceeded);
        x.AddLimits(step, std::nullopt);
        return step;
    }

    if (const Admission admission = AdmitUploadOf(req, uint64_t(*length), uint64_t(*length), in.contentLength);
        admission != Admission::Admitted)
        return x.Refusal(admission);
    if (!formBody) {
        const std::vector<MetadataPair> pairs =
            ParseUploadMetadata(*metadata).value_or(std::vector<MetadataPair>{});
        req.info.RemoteFilename = RemoteFilenameOf(FileNamePair(pairs));
        req.Trace("Remote file is: %s", req.info.RemoteFilename);
        if (!UsableName(req.info.RemoteFilename) || !LocalNameFits(req)) {
            (void)NameLocalFile(req);
            return x.Refusal(IntakeResult::CannotCreate, 400);
        }
        if (!ExtensionAllowed(req, req.info.RemoteFilename)) {
            (void)NameLocalFile(req);
            return x.Refusal(IntakeResult::ExtensionRefused);
        }
    }
    std::optional<std::string> address = req.Variable("REMOTE_ADDR");
    if (!address) address = req.Variable("REMOTE_HOST");
    const std::string client = qxkit::AddressShareOf(address.value_or(""));
    if (const SlotVerdict room = UnfinishedRoom(x.store, client, x.settings.caps); room != SlotVerdict::Taken) {
        req.Trace("Too many unfinished uploads!");
        return x.Refusal(room);
    }
    // The site's sign-in decides after the caps: a flood past them costs it
    // no call.
    if (AuthorizeOn(req)) {
        const Authorization said = AuthorizeUpload(req, "resumable", uint64_t(*length),
                                                   formBody ? nullptr : &req.info.RemoteFilename);
        if (said.verdict != AuthorizeVerdict::Allowed) {
            if (!said.why.empty()) req.Trace("Authorization call failed: %s", said.why);
            TusStep step = x.Refusal(said.verdict);
            step.siteMessage = said.message;
            return step;
        }
    }

    UploadRecord record;
    record.length = *length;
    record.metadata = *metadata;
    record.query = req.query;
    record.targetDirectory = req.info.TargetDirectory;
    record.uploadId = req.info.UploadId;
    record.user = in.user;
    record.client = client;
    record.interop = in.interop;
    record.formBody = formBody;
    record.reprDigest = reprDigest ? qxkit::LowerHex(*reprDigest) : std::string();
    Creation created = CreateUpload(x.store, record);
    if (!created.upload) {
        req.Trace("Cannot open data file");
        return x.Refusal(SpoolResult::DumpNotCreated, 0, created.error);
    }
    // Another creation may have taken the last place meanwhile.
    if (const SlotVerdict slot = TakeUnfinishedSlot(x.store, client, x.settings.caps); slot != SlotVerdict::Taken) {
        RemoveUploadFiles(x.store, created.upload->Id());
        req.Trace("Too many unfinished uploads!");
        return x.Refusal(slot);
    }
    const std::string location = x.UploadUrl(created.upload->Id());
    req.Trace("Resumable upload created: %s", created.upload->Id());
    AnnounceResource(x, location, created.upload->changed);
    TusStep done = x.Protocol(201);
    Exchange::Add(done, "Location", location);
    x.AddLimits(done, created.upload->changed);
    return AppendTo(x, std::move(*created.upload), 0, std::move(done));
}

// An upload whose data file lost bytes its record counted (a volume restored
// from an older copy, say): an offset a client was told can never go back,
// so the upload ends here and is gone for any later request.
TusStep Deactivate(const Exchange& x, HeldUpload upload) {
    x.req.Trace("Resumable upload: its data file lost bytes; the upload is ended.");
    upload.Remove();
    return x.Error(ProtocolError::IetfDataLost);
}

// Appends the content at clientOffset; `done` is the answer when the upload
// stays incomplete (201 with Location for a creation, 204 for an append).
TusStep AppendTo(Exchange& x, HeldUpload upload, int64_t clientOffset, TusStep done) {
    Request& req = x.req;
    const IetfInput& in = x.in;
    UploadRecord& record = upload.record;

    std::optional<std::string> pieceDigest;
    std::optional<PieceChecksum> checksum;
    if (in.contentDigest) {
        pieceDigest = Sha256MemberOf(*in.contentDigest);
        if (!pieceDigest) return x.Protocol(ProtocolError::IetfContentDigestInvalid);
        // Content with a digest counts whole and verified, or not at all.
        checksum = PieceChecksum::For("sha256");
    }

    CommittedData opened = OpenCommitted(upload);
    platform::OpenedFile& data = opened.data;
    if (!data.fd) {
        req.Trace("Unable to reopen the upload's data file: %s", data.error.message());
        return x.Protocol(ProtocolError::DataNotOpened);
    }
    if (opened.cutFailed) return x.Refusal(SpoolResult::DumpWriteFailed, 0, opened.cutFailed);
    if (opened.lostBytes) return Deactivate(x, std::move(upload));
    const int64_t committed = opened.committed;
    if (clientOffset != committed) {
        TusStep step = x.Protocol(ProtocolError::IetfOffsetMismatch, committed, clientOffset);
        Exchange::Add(step, "Upload-Offset", std::to_string(committed));
        return step;
    }
    const bool bodyLengthKnown = !in.lengthUnknown;
    const int64_t announced = bodyLengthKnown ? int64_t(in.contentLength) : 0;
    if (committed + announced > record.length ||
        (*in.complete && bodyLengthKnown && committed + announced != record.length)) {
        // The length stays what it was: an upload told otherwise is
        // deactivated, as nothing sent to it can be trusted to fit.
        upload.Remove();
        return x.Protocol(ProtocolError::IetfContentNotAtLength);
    }
    if (x.settings.maxChunk > 0 && bodyLengthKnown && in.contentLength > x.settings.maxChunk) {
        TusStep step = x.Protocol(ProtocolError::IetfAppendSizeExceeded);
        Exchange::Add(step, "Upload-Offset", std::to_string(committed));
        x.AddLimits(step, upload.changed);
        return step;
    }
    Piece piece;
    piece.committed = committed;
    piece.claim = uint64_t(record.length - committed);
    piece.contentLength = in.contentLength;
    piece.lengthUnknown = in.lengthUnknown;
    piece.maxChunk = x.settings.maxChunk;
    // Progress goes only where the creation's 104 may: toward a client that
    // named a version that has it, through a host that can send it (the
    // first refusal ends the tries).
    if (in.named && SendsProgress(in.interop))
        piece.progress = [&req, interop = in.interop, refused = false](int64_t offset) mutable {
            if (refused) return false;
            const std::string lines =
                "Upload-Offset: " + std::to_string(offset) +
                "\r\nUpload-Draft-Interop-Version: " + std::to_string(interop) + "\r\n";
            refused = !SendInterimAnswer(req, kUploadResumptionSupported, lines);
            return !refused;
        };
    return PieceToRead(std::make_shared<PieceRead>(
        req, std::move(upload), x.store.Dir(), std::move(data.fd), std::move(piece),
        std::move(checksum), pieceDigest.value_or(std::string()), std::move(done),
        [x](HeldUpload held, const PieceEnd& end, TusStep next) {
            return AfterPiece(x, std::move(held), end, std::move(next));
        }));
}

// The answer once the content has ended: its offset, the upload's end when
// every byte is in, or the upload deactivated.
TusStep AfterPiece(const Exchange& x, HeldUpload upload, const PieceEnd& end, TusStep done) {
    Request& req = x.req;
    const IetfInput& in = x.in;
    UploadRecord& record = upload.record;
    if (end.refused == PieceEnd::Refused::NoRoom) return x.Refusal(Admission::NoDiskSpace);
    if (end.refused == PieceEnd::Refused::PositionFailed) return x.Refusal(SpoolResult::DumpWriteFailed, 0, end.error);
    const Appended& appended = end.appended;
    const bool chunkBound = end.chunkBound;
    const bool mismatch = end.mismatch;
    const std::error_code& saved = end.error;

    auto withOffset = [&](TusStep step) {
        Exchange::Add(step, "Upload-Offset", std::to_string(record.offset));
        return step;
    };
    if (end.toldLost) {
        // An offset the client was told may not go back: the upload ends.
        upload.Remove();
        return x.Refusal(SpoolResult::DumpWriteFailed, 0, appended.error);
    }
    if (appended.end == Appended::End::WriteFailed) {
        req.Trace("Unable to write the upload's data file!");
        TusStep step = withOffset(x.Refusal(SpoolResult::DumpWriteFailed, 0, appended.error));
        // The client may resume once there is room again.
        step.headers.erase(std::remove_if(step.headers.begin(), step.headers.end(),
                                          [](const HeaderField& h) {
                                              return IEquals(h.name, "Upload-Complete") ||
                                                     IEquals(h.name, "Upload-Incomplete");
                                          }),
                           step.headers.end());
        x.AddCompleteness(step, false);
        return step;
    }
    if (appended.end == Appended::End::TooLong) {
        if (chunkBound) {
            TusStep step = withOffset(x.Protocol(ProtocolError::IetfAppendSizeExceeded));
            x.AddLimits(step, upload.changed);
            return step;
        }
        upload.Remove();
        return x.Protocol(ProtocolError::IetfContentPastLength);
    }
    if (appended.end == Appended::End::BodyBroke)
        return withOffset(x.Protocol(ProtocolError::IetfBodyBroke));
    if (mismatch) return withOffset(x.Protocol(ProtocolError::IetfContentDigestMismatch));
    if (saved) return x.Refusal(SpoolResult::DumpWriteFailed, 0, saved);
    if (record.offset < record.length) {
        if (*in.complete) return withOffset(x.Protocol(ProtocolError::IetfContentEndedEarly));
        return withOffset(std::move(done));
    }
    // At its known length an upload can take no further byte: the server
    // marks it complete itself (the answer's Upload-Complete: ?1 says so),
    // as a client that never sends ?1 (tus-js-client reading a stream)
    // would otherwise leave it open for good.
    req.Trace("Resumable upload: every byte is in.");
    if (!record.reprDigest.empty() && FileSha256Hex(upload.DataPath()) != record.reprDigest) {
        upload.Remove();
        TusStep step = x.Error(ProtocolError::IetfReprDigestMismatch);
        x.AddCompleteness(step, true);
        return step;
    }
    TusStep last = x.Answer(200);
    last.asTarget = true;
    x.AddCompleteness(last, true);
    Exchange::Add(last, "Upload-Offset", std::to_string(record.offset));
    if (record.formBody) return CompleteFormUpload(req, std::move(upload), std::move(last));
    return CompleteUpload(req, std::move(upload), std::move(last));
}

// An upload that ended earlier: its recorded answer again.
TusStep Replay(const Exchange& x, const UploadRecord& record) {
    TusStep step = x.Answer(200);
    step.kind = TusStepKind::Finished;
    step.asTarget = true;
    step.finished = record.result;
    x.AddCompleteness(step, true);
    Exchange::Add(step, "Upload-Offset", std::to_string(record.length));
    return step;
}

// An upload whose completion was cut off (its process died; the lock is
// free again): it ends as an internal error, as a form upload that broke
// down would, and that is its answer from now on.
TusStep Abandon(const Exchange& x, HeldUpload upload) {
    TusStep step = x.Answer(200);
    step.kind = TusStepKind::Abandoned;
    step.asTarget = true;
    x.AddCompleteness(step, true);
    x.req.info.UploadId = upload.record.uploadId;
    Exchange::Add(step, "Upload-Offset", std::to_string(upload.record.length));
    (void)platform::RemoveFile(upload.DataPath());
    step.upload = std::move(upload);
    return step;
}

TusStep Busy(const Exchange& x) {
    TusStep step = x.Protocol(ProtocolError::IetfBusy);
    Exchange::Add(step, "Retry-After", "1");
    return step;
}

// Holds the upload, ending a request that still appends to it for a client
// that has given that request up (it must not send another meanwhile): only
// for a request the upload's user may make.
Hold TakeOver(const Exchange& x, const std::string& id) {
    return TakeOverUpload(x.store, id, [&x](const UploadRecord& record) { return x.MayUse(record); });
}

TusStep Head(Exchange& x) {
    const std::string& id = x.in.target->id;
    if (!IsUploadId(id)) return x.Error(ProtocolError::NotFound);
    std::optional<UploadView> view = ViewUpload(x.store, id);
    if (!view) return x.Error(ProtocolError::NotFound);
    const UploadRecord& record = view->record;
    if (!x.MayUse(record)) return x.Protocol(ProtocolError::OtherUser);
    if (Expired(view->changed, x.settings.expiry, std::time(nullptr)))
        return x.Error(ProtocolError::Expired);
    if (record.state == UploadState::Open && UploadBusy(x.store, id)) {
        // The offset of a request still under way is not known yet: that
        // request ends, and the offset it recorded is told.
        Hold hold = TakeOver(x, id);
        if (!hold.upload)
            return hold.failure == HoldFailure::Busy ? Busy(x) : x.Error(ProtocolError::NotFound);
        *view = UploadView{hold.upload->record, hold.upload->changed};
    }
    if (record.state == UploadState::Open && view->lostBytes) {
        Hold hold = HoldUpload(x.store, id);
        if (!hold.upload)
            return hold.failure == HoldFailure::Busy ? Busy(x) : x.Error(ProtocolError::NotFound);
        return Deactivate(x, std::move(*hold.upload));
    }
    if (record.state == UploadState::Completing) {
        // Busy while its completion runs; free, it was cut off.
        {
            Hold hold = HoldUpload(x.store, id);
            if (!hold.upload)
                return hold.failure == HoldFailure::Busy ? Busy(x)
                                                         : x.Error(ProtocolError::NotFound);
            if (hold.upload->record.state == UploadState::Completing)
                return Abandon(x, std::move(*hold.upload));
        }
        return Head(x);
    }
    const bool done = record.state == UploadState::Done;
    TusStep step = x.Answer(204);
    x.AddCompleteness(step, done);
    Exchange::Add(step, "Upload-Offset", std::to_string(done ? record.length : record.offset));
    Exchange::Add(step, "Upload-Length", std::to_string(record.length));
    if (!done) x.AddLimits(step, view->changed);
    Exchange::Add(step, "Cache-Control", "no-store");
    return step;
}

TusStep Append(Exchange& x) {
    const IetfInput& in = x.in;
    const std::string& id = in.target->id;
    if (!IsUploadId(id)) return x.Error(ProtocolError::NotFound);
    if (AppendNeedsPartialUpload(in.interop) && !IsPartialUpload(in.contentType))
        return x.Protocol(ProtocolError::IetfAppendType);
    if (!in.offset) return x.Protocol(ProtocolError::OffsetMissing);
    const std::optional<int64_t> offset = ParseByteCount(*in.offset);
    if (!offset) return x.Protocol(ProtocolError::OffsetInvalid);
    if (!in.complete) return x.Protocol(ProtocolError::IetfCompleteMissing);
    Hold hold = TakeOver(x, id);
    if (!hold.upload)
        return hold.failure == HoldFailure::Busy ? Busy(x) : x.Error(ProtocolError::NotFound);
    HeldUpload& upload = *hold.upload;
    if (!x.MayUse(upload.record)) return x.Protocol(ProtocolError::OtherUser);
    x.req.Trace("Resumable upload: appending to %s", id);
    switch (upload.record.state) {
        case UploadState::Completing: return Abandon(x, std::move(upload));
        case UploadState::Done:
            // A client that lost the final answer hears it again.
            if (*offset == upload.record.length && in.contentLength == 0 && *in.complete)
                return Replay(x, upload.record);
            {
                TusStep step = x.Protocol(ProtocolError::IetfCompleted);
                Exchange::Add(step, "Upload-Offset", std::to_string(upload.record.length));
                return step;
            }
        case UploadState::Open: break;
    }
    if (Expired(upload.changed, x.settings.expiry, std::time(nullptr))) {
        upload.Remove();
        return x.Error(ProtocolError::Expired);
    }
    // The length, once known, stays what it is.
    if (const std::optional<int64_t> told = ParsedLength(in.length); told && *told != upload.record.length)
        return x.Protocol(ProtocolError::IetfLengthDiffers);
    return AppendTo(x, std::move(upload), *offset, x.Protocol(204));
}

TusStep Cancel(Exchange& x) {
    const std::string& id = x.in.target->id;
    if (!IsUploadId(id)) return x.Error(ProtocolError::NotFound);
    Hold hold = TakeOver(x, id);
    if (!hold.upload)
        return hold.failure == HoldFailure::Busy ? Busy(x) : x.Error(ProtocolError::NotFound);
    if (!x.MayUse(hold.upload->record)) return x.Protocol(ProtocolError::OtherUser);
    x.req.Trace("Resumable upload: cancelled %s", id);
    hold.upload->Remove();
    return x.Answer(204);
}

TusStep Options(const Exchange& x) {
    TusStep step = x.Answer(204);
    Exchange::Add(step, "Allow", "OPTIONS, POST, PUT, PATCH, HEAD, DELETE");
    Exchange::Add(step, "Accept-Patch", "application/partial-upload");
    // Before interop 6 there is no Upload-Limit; the newest form tells the
    // limits to a client that named no version.
    UploadLimits limits = x.Limits(std::nullopt);
    if (x.settings.expiry.count() > 0) limits.secondsLeft = x.settings.expiry.count();
    Exchange::Add(step, "Upload-Limit", UploadLimitText(std::max(x.in.interop, 7), limits));
    return step;
}

}  // namespace

bool IsIetfUploadRequest(const Request& req) {
    if (req.Variable("HTTP_TUS_RESUMABLE")) return false;
    if (req.Variable("HTTP_UPLOAD_COMPLETE") || req.Variable("HTTP_UPLOAD_INCOMPLETE") ||
        req.Variable("HTTP_UPLOAD_DRAFT_INTEROP_VERSION"))
        return true;
    // An offset retrieval or a cancellation carries none of those fields
    // once the protocol names no version (its final form); tus would refuse
    // it for want of Tus-Resumable.
    const std::string& method = req.method;
    return (method == "HEAD" || method == "GET" || method == "DELETE") && req.pathInfo &&
           IsResumablePath(req.pathInfo->c_str()) &&
           TargetOf(*req.pathInfo).kind == TusTargetKind::Upload;
}

TusStep HandleIetfUpload(Request& req) {
    req.Trace("Extracting httpd pathinfo...");
    Exchange x(req, ReadResumableSettings(req), ReadInput(req));
    SweepExpiredUploads(x.store, x.settings.expiry);
    const IetfInput& in = x.in;
    if (in.method == "OPTIONS") return Options(x);
    if (!in.target) {
        // Any method that carries content creates: POST, PUT, PATCH.
        if (in.method == "POST" || in.method == "PUT" || in.method == "PATCH") return Create(x);
        TusStep step = x.Error(ProtocolError::IetfMethodNotAllowed);
        Exchange::Add(step, "Allow", "OPTIONS, POST, PUT, PATCH");
        return step;
    }
    if (in.target->kind != TusTargetKind::Upload) return x.Error(ProtocolError::NotFound);
    if (in.method == "HEAD" || in.method == "GET") return Head(x);
    if (in.method == "PATCH") return Append(x);
    if (in.method == "DELETE") return Cancel(x);
    TusStep step = x.Error(ProtocolError::IetfMethodNotAllowed);
    Exchange::Add(step, "Allow", "OPTIONS, HEAD, GET, PATCH, DELETE");
    return step;
}

}  // namespace qxl
