// SPDX-License-Identifier: Apache-2.0
#include "extension/driver.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "actions/attachment_file.h"
#include "actions/authorize.h"
#include "actions/notice_mail.h"
#include "actions/upload_event.h"
#include "actions/virus_scan.h"
#include "common/text.h"
#include "intake/admission.h"
#include "intake/form_parser.h"
#include "intake/held_file.h"
#include "intake/query_directives.h"
#include "intake/spool.h"
#include "outcome/respond.h"
#include "outcome/tus_answer.h"
#include "outcome/upload_answer.h"
#include "outcome/verdict_table.h"
#include "pages/status_page.h"
#include "pages/upload_progress.h"
#include "platform/file.h"
#include "request/async_body.h"
#include "request/cross_origin.h"
#include "request/request.h"
#include "resumable/completion.h"
#include "resumable/ietf_handler.h"
#include "resumable/piece_read.h"
#include "resumable/resumable_settings.h"
#include "resumable/tus_handler.h"
#include "resumable/tus_headers.h"
#include "storage/object_store.h"

namespace qxl {
namespace {

enum class Command { InitStatus, Dump, About, Upload, Resumable, IetfResumable, Preflight };

Command UploadOrPreflight(const Request& req) {
    return IsPreflight(req) ? Command::Preflight : Command::Upload;
}

Command CommandOf(const Request& req, const char* pathInfo) {
    // An upload request that asks to be resumable, on the mount or its
    // upload resources; switched off, it stays the request it would be.
    const bool underMount = pathInfo == nullptr || *pathInfo == '\0' || IsResumablePath(pathInfo);
    if (underMount && IsIetfUploadRequest(req) && ResumableEnabled(req)) return Command::IetfResumable;
    if (pathInfo == nullptr) return UploadOrPreflight(req);
    // Only when switched on: otherwise /files is a form upload's path info like any other.
    if (IsResumablePath(pathInfo) && ResumableEnabled(req)) return Command::Resumable;
    if (IEquals(pathInfo, "/initstatus")) return Command::InitStatus;
    if (IEquals(pathInfo, "/dump")) return Command::Dump;
    if (IEquals(pathInfo, "/about")) return Command::About;
    return UploadOrPreflight(req);
}

void RunInitStatus(Request& req) {
    if (!StatusFeatureOn(req.settings)) {
        Respond(req, AnswerFor(CommandVerdict::StatusDisabled));
        return;
    }
    const StatusStart start = StartStatusPage(req);
    Respond(req, AnswerFor(CommandVerdict::StatusStarted), AnswerDetails::Showing(start.page));
}

void RunDump(Request& req) {
    req.Trace("Extracting httpd pathinfo...");
    // Exactly the one character "1": values such as 10, 01 or yes stay off.
    if (req.policy().dumpPage) {
        req.Trace("Internal /Dump command execution... Accepted!");
        Respond(req, AnswerFor(CommandVerdict::DumpShown));
    } else {
        req.Trace("Internal /Dump command execution... Rejected!");
        Respond(req, AnswerFor(CommandVerdict::DumpRefused));
    }
}

void RunAbout(Request& req) {
    req.Trace("Extracting httpd pathinfo...");
    req.Trace("Internal /About command execution... Accepted!");
    Respond(req, AnswerFor(CommandVerdict::AboutShown));
}

// The site's authorization call, before any byte is stored: false when the
// upload was refused (and answered) by it or for the want of its answer.
bool SiteAuthorizes(Request& req, std::string_view source, std::optional<uint64_t> length,
                    const std::string* fileName) {
    const Authorization authorization = AuthorizeUpload(req, source, length, fileName);
    if (authorization.verdict == AuthorizeVerdict::Allowed) return true;
    if (!authorization.why.empty()) req.Trace("Authorization call failed: %s", authorization.why);
    ResultUrls urls;
    urls.ok = req.policy().ok;
    urls.violation = req.policy().violation;
    urls.error = req.policy().error;
    AnswerDetails details = AnswerDetails::RedirectingTo(urls);
    if (authorization.verdict == AuthorizeVerdict::Refused) details.siteMessage = &authorization.message;
    Respond(req, AnswerFor(authorization.verdict), details);
    return false;
}

// The notice mail of the last stored file. In a bucket it attaches the
// local copy (an object's name is no path), and the attachment encoded
// beside it goes with the copy.
MailResult MailStored(Request& req) {
    const std::string& stored = req.localCopies.PathFor(req.info.LocalFilename);
    const MailResult mailed = SendNoticeMail(req.settings, stored);
    if (stored != req.info.LocalFilename) (void)platform::RemoveFile(AttachmentBeside(stored));
    return mailed;
}

// After the parse: the actions a result calls for, each giving a verdict,
// then the answer made of them all.
// With a waited scan the files are held, named only once they have passed.
void FinishUpload(Request& req, IntakeResult result, HeldFiles& held) {
    UploadVerdicts verdicts;
    verdicts.intake = result;
    // A part that failed left no file behind: its pending file removed
    // itself before the parse returned.
    if (req.plan.awaitsScan) {
        // Files stored before a failed part stay, so they are scanned too.
        WaitedScans waited = ScanHeldFiles(req, held, result);
        verdicts.waited = std::move(waited.scans);
        verdicts.intake = result = waited.result;
        const bool allStay = std::all_of(verdicts.waited.begin(), verdicts.waited.end(),
                                         [](const FileScan& scan) { return MayStay(scan.verdict); });
        if (result == IntakeResult::Stored && allStay) verdicts.mail = MailStored(req);
    } else if (result == IntakeResult::Stored) {
        verdicts.scan = RunVirusScan(req.settings, req.localCopies.PathFor(req.info.LocalFilename));
        verdicts.mail = MailStored(req);
    }
    AnswerUpload(req, verdicts);
}

// A resumable upload's request. Once every byte is in, the file gets the
// actions and the result of a form upload of that one file; its answer is
// held for the protocol's own, and the result saved with the upload before
// the client hears it.
void RunResumable(Request& req, TusStep step) {
    if (step.kind == TusStepKind::Completion) {
        const CreationQuery query(req, step.query);
        req.plan = PlanUpload(req);
        req.plan.keep.parts = true;
        HeldAnswer held;
        if (!step.formBody.empty()) {
            // A form's whole body, parsed as a form upload's spooled body is.
            platform::OpenedFile body = platform::OpenForReading(step.formBody);
            if (body.fd)
                step.result = ParseForm(req, body.fd, req.plan.keep,
                                        req.plan.awaitsScan ? &step.held : nullptr);
            else
                step.result = IntakeResult::EmptyDump;
            req.Trace("Analysing upload process status...");
        } else if (req.plan.keep.checksums) {
            HashStoredFile(req, step.held);
        }
        {
            const HoldingAnswer holding(req, held);
            FinishUpload(req, step.result, step.held);
        }
        SaveResult(step, ResultOfUpload(req, held, step.status));
        // The body is parsed: nothing of it is kept but the stored files.
        if (!step.formBody.empty()) (void)platform::RemoveFile(step.formBody);
    } else if (step.kind == TusStepKind::Abandoned) {
        SaveResult(step, ResultOfAbandoned(req));
    }
    AnswerResumable(req, step);
}

// One call's state, from HttpExtensionProc to the end of its session: a
// body read through completions outlives the procedure's stack, and every
// piece of it (the request, the dump, the pacing, the held files, the
// stream and the spool, or a resumable piece) lives until the last
// completion has run.
struct Call {
    explicit Call(EXTENSION_CONTROL_BLOCK* ecb) : req(ecb) {}

    Request req;
    platform::Fd dump;
    UploadProgress pace;
    HeldFiles held;
    ProgressReport progress;
    std::optional<FormStream> stream;
    std::optional<BodySpool> spool;    // set while an upload's body is to be read
    std::shared_ptr<PieceRead> piece;  // set while a resumable piece is to be read
    std::optional<AsyncBody> body;

    BodySink& Sink() { return piece ? piece->Sink() : spool->Sink(); }
    BodyBounds Bounds() const { return piece ? piece->Bounds() : spool->Bounds(); }
};

// A resumable request's work up to its piece's body: true when the body is
// to be read (call.piece), false when the request has been answered.
bool StartResumable(Call& call, TusStep step) {
    if (std::shared_ptr<PieceRead> read = std::move(step.reading)) {
        std::optional<TusStep> refused = read->Begin();
        if (!refused) {
            call.piece = std::move(read);
            return true;
        }
        step = std::move(*refused);
    }
    RunResumable(call.req, std::move(step));
    return false;
}

// The upload's work before its body: false when it has been answered
// already, true when its body is to be read into call.spool.
bool StartUpload(Call& call) {
    Request& req = call.req;
    req.Trace("Extracting httpd pathinfo...");
    req.plan = PlanUpload(req);
    call.pace.Begin(req);
    if (Admission admission = AdmitUpload(req); admission != Admission::Admitted) {
        Respond(req, AnswerFor(admission));
        return false;
    }
    if (WebhookOn(req) && OutboxFull(req)) {
        Respond(req, AnswerFor(EventVerdict::OutboxFull));
        return false;
    }
    // A script learns before its body is sent that it cannot be a form; an
    // empty body keeps its own answer (920).
    if (req.plan.answersJson && req.totalBytes > 0 && !IsFormContentType(req.contentType)) {
        Respond(req, AnswerFor(IntakeResult::NotAForm));
        return false;
    }
    // A body without a length is told as none (null), not as 0xFFFFFFFF.
    if (AuthorizeOn(req) && !SiteAuthorizes(req, "form", req.bodyLength, nullptr)) return false;
    if (StatusFeatureOn(req.settings)) {
        call.progress = [&req, &pace = call.pace](StatusRewrite rewrite, int percent, uint32_t total,
                                                  uint32_t received) {
            pace.Report(req, rewrite, percent, total, received);
        };
    }
    call.stream.emplace(req, req.plan.keep, req.plan.awaitsScan ? &call.held : nullptr);
    call.spool.emplace(req, call.dump, call.progress, &*call.stream);
    if (std::optional<Spool> ended = call.spool->Begin()) {
        Respond(req, AnswerFor(ended->result), AnswerDetails::Failed(ended->error));
        call.spool.reset();
        return false;
    }
    return true;
}

// The upload's work once its body has ended: the parse's end, the actions
// and the answer. The upload's files stay open until the clean-up closes them.
void FinishBody(Call& call, const BodyEnd& end) {
    Request& req = call.req;
    if (call.piece) {
        // The piece's continuation gives the protocol's answer; the upload
        // and its data file are let go before it is answered.
        TusStep step = call.piece->End(end);
        call.piece.reset();
        RunResumable(req, std::move(step));
        return;
    }
    const Spool spool = call.spool->End(end);
    if (spool.result != SpoolResult::Spooled) {
        Respond(req, AnswerFor(spool.result), AnswerDetails::Failed(spool.error));
        return;
    }
    const IntakeResult result =
        spool.streamed ? call.stream->Finish()
                       : ParseForm(req, call.dump, req.plan.keep, req.plan.awaitsScan ? &call.held : nullptr);
    req.Trace("Analysing upload process status...");
    FinishUpload(req, result, call.held);
}

// What no request may leave behind, whatever ended it: its dump file (a local
// file it did not finish removes itself, intake/pending_file.h). Nothing here
// allocates or throws.
void ReleaseFiles(Request& req, platform::Fd& dump) noexcept {
    dump.Close();
    // A dump file that will not go leaves a stray "~qxl" file; the request
    // has been answered and nothing else would change.
    if (!req.dumpPath.empty()) (void)platform::RemoveFile(req.dumpPath);
}

void CleanUp(Request& req, platform::Fd& dump, UploadProgress& pace) {
    req.Trace("Flushing all buffers...");
    // Descriptors are unbuffered: every write is already with the kernel.
    req.Trace("Closing any open files...");
    ReleaseFiles(req, dump);
    // An upload that ended before its body was complete leaves the progress
    // window a last page that stops its reloading.
    pace.Abandon(req);
    req.Trace("Freeing memory...");
    req.Trace("Quaxel process exists normaly.");
    req.Trace("EXTENSION RETURN TO SERVER.\n\n");
}

// An exception (no memory, a fault) ended the request: it is logged, and
// answered with the error page unless an answer has gone out already.
void AnswerUnexpectedEnd(Request& req) noexcept {
    try {
        const Answer answer = AnswerFor(CommandVerdict::InternalError);
        LogAnswer(req, answer);
        if (!req.answerStarted) SendAnswer(req, answer);
    } catch (...) {
        // Out of memory even for that: the host answers a request that
        // returned without one.
    }
}

// The request's work up to its body: true when an upload's body or a
// resumable piece is to be read (call.spool, call.piece), false when the
// request has been answered.
bool Run(Call& call) {
    Request& req = call.req;
    if (!LocateConfigurationFile(req.ScriptName(), req.settings)) {
        Respond(req, AnswerFor(CommandVerdict::NoConfiguration));
        return false;
    }
    LoadSettings(req.settings);
    // A file that is there but cannot be read would leave every security
    // setting at its default, and the counter's write would replace it: the
    // request stops here (logged, with the defaults, to the default log).
    if (ConfigurationUnreadable(req.settings)) {
        Respond(req, AnswerFor(CommandVerdict::ConfigurationUnreadable));
        return false;
    }
    req.info.TargetDirectory = req.policy().targetDir;
    req.store = ReadObjectStore(req.policy());
    req.Trace("STARTING A NEW QUAXEL PROCESS:");
    req.Trace("Adjusting target sub-directory...");
    ApplyQueryDirectives(req, req.query.c_str(), req.info.TargetDirectory, req.dumpName);

    switch (CommandOf(req, req.pathInfo ? req.pathInfo->c_str() : nullptr)) {
        case Command::InitStatus: RunInitStatus(req); break;
        case Command::Dump: RunDump(req); break;
        case Command::About: RunAbout(req); break;
        case Command::Upload: return StartUpload(call);
        case Command::Resumable: return StartResumable(call, HandleResumable(req));
        case Command::IetfResumable: return StartResumable(call, HandleIetfUpload(req));
        case Command::Preflight: Respond(req, AnswerFor(CommandVerdict::Preflight)); break;
    }
    return false;
}

// The clean-up runs on every exit, an exception's included.
void EndCall(Call& call) noexcept {
    try {
        CleanUp(call.req, call.dump, call.pace);
    } catch (...) {
        ReleaseFiles(call.req, call.dump);
    }
}

void FinishBodyOrAnswer(Call& call, const std::optional<BodyEnd>& end) noexcept {
    if (!end) return AnswerUnexpectedEnd(call.req);
    try {
        FinishBody(call, *end);
    } catch (...) {
        AnswerUnexpectedEnd(call.req);
    }
}

// The last completion of a body read without a thread: the rest of the
// upload, the clean-up, and the end of the session, once nothing of the
// call is left to touch the control block.
void EndPendingCall(Call* pending, const std::optional<BodyEnd>& end) noexcept {
    std::unique_ptr<Call> call(pending);
    EXTENSION_CONTROL_BLOCK* ecb = call->req.ecb;
    FinishBodyOrAnswer(*call, end);
    EndCall(*call);
    call.reset();
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, nullptr, nullptr, nullptr);
}

}  // namespace

DWORD HandleRequest(EXTENSION_CONTROL_BLOCK* ecb) {
    auto call = std::make_unique<Call>(ecb);
    bool readsBody = false;
    // An answer goes out on every exit, an exception's included.
    try {
        readsBody = Run(*call);
    } catch (...) {
        AnswerUnexpectedEnd(call->req);
    }
    if (readsBody) {
        std::optional<BodyEnd> end;
        try {
            // Where the server reads asynchronously the body holds no
            // thread while it comes: the procedure returns pending, and the
            // last completion finishes the upload.
            AsyncBody& body = call->body.emplace(call->req, call->Sink(), call->Bounds());
            if (body.Offered()) {
                end = body.Begin();
                if (!end) {
                    Call* pending = call.release();
                    body.Read([pending](std::optional<BodyEnd> ended) { EndPendingCall(pending, ended); });
                    return HSE_STATUS_PENDING;
                }
            } else {
                end = PumpBody(call->req, call->Sink(), call->Bounds());
            }
        } catch (...) {
            // Fails the same way as an exception inside a completion.
        }
        FinishBodyOrAnswer(*call, end);
    }
    EndCall(*call);
    return HSE_STATUS_SUCCESS;
}

}  // namespace qxl
