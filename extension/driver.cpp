#include "extension/driver.h"

#include "common/text.h"
#include "config/config_keys.h"
#include "intake/admission.h"
#include "intake/form_parser.h"
#include "intake/query_directives.h"
#include "intake/spool.h"
#include "outcome/dispatch.h"
#include "outcome/respond.h"
#include "outcome/upload_needs.h"
#include "pages/status_page.h"
#include "pages/upload_progress.h"
#include "platform/file.h"
#include "request/request.h"

namespace qxl {
namespace {

enum class Command { InitStatus, Dump, About, Upload };

Command CommandOf(const char* pathInfo) {
    if (pathInfo == nullptr) return Command::Upload;
    if (IEquals(pathInfo, "/initstatus")) return Command::InitStatus;
    if (IEquals(pathInfo, "/dump")) return Command::Dump;
    if (IEquals(pathInfo, "/about")) return Command::About;
    return Command::Upload;
}

void RunInitStatus(Request& req) {
    if (!StatusFeatureOn(req.settings)) {
        Respond(req, AnswerFor(CommandVerdict::StatusDisabled));
        return;
    }
    const StatusStart start = StartStatusPage(req);
    Respond(req, AnswerFor(CommandVerdict::StatusStarted), AnswerDetails::Showing(start.page));
    if (start.written) PauseAfterStatusRewrite();
}

void RunDump(Request& req) {
    req.Trace("Extracting httpd pathinfo...");
    // Exactly the one character "1": values such as 10, 01 or yes stay off.
    if (req.Read(key::EnableDump) == "1") {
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

// The upload's files stay open here until the clean-up closes them.
void RunUpload(Request& req, platform::Fd& dump, UploadProgress& pace) {
    req.Trace("Extracting httpd pathinfo...");
    SettleUploadNeeds(req);
    pace.Begin(req);
    if (Admission admission = AdmitUpload(req); admission != Admission::Admitted) {
        Respond(req, AnswerFor(admission));
        return;
    }
    ProgressReport progress;
    if (StatusFeatureOn(req.settings)) {
        progress = [&req, &pace](StatusRewrite rewrite, int percent, uint32_t total,
                                 uint32_t received) {
            pace.Report(req, rewrite, percent, total, received);
        };
    }
    if (Spool spool = SpoolBody(req, dump, progress); spool.result != SpoolResult::Spooled) {
        Respond(req, AnswerFor(spool.result), AnswerDetails::Failed(spool.error));
        return;
    }
    const IntakeResult result = ParseForm(req, dump);
    req.Trace("Analysing upload process status...");
    DispatchOutcome(req, result);
}

void CleanUp(Request& req, platform::Fd& dump, UploadProgress& pace) {
    req.Trace("Flushing all buffers...");
    // Descriptors are unbuffered: every write is already with the kernel.
    req.Trace("Closing any open files...");
    dump.Close();
    // A dump file that will not go leaves a stray "~qxl" file; the request
    // has been answered and nothing else would change.
    if (!req.dumpPath.empty()) (void)platform::RemoveFile(req.dumpPath);
    // An upload that ended before its body was complete leaves the progress
    // window a last page that stops its reloading.
    pace.Abandon(req);
    req.Trace("Freeing memory...");
    req.Trace("Quaxel process exists normaly.");
    req.Trace("EXTENSION RETURN TO SERVER.\n\n");
}

}  // namespace

DWORD HandleRequest(EXTENSION_CONTROL_BLOCK* ecb) {
    Request req(ecb);
    if (!LocateConfigurationFile(ScriptName(ecb), req.settings)) {
        Respond(req, AnswerFor(CommandVerdict::NoConfiguration));
        return HSE_STATUS_SUCCESS;
    }
    LoadSettings(req.settings);
    req.info.TargetDirectory = req.Read(key::TargetDir);
    req.Trace("STARTING A NEW QUAXEL PROCESS:");
    req.Trace("Adjusting target sub-directory...");
    ApplyQueryDirectives(req, ecb->lpszQueryString, req.info.TargetDirectory, req.dumpName);

    platform::Fd dump;
    UploadProgress pace;
    switch (CommandOf(ecb->lpszPathInfo)) {
        case Command::InitStatus: RunInitStatus(req); break;
        case Command::Dump: RunDump(req); break;
        case Command::About: RunAbout(req); break;
        case Command::Upload: RunUpload(req, dump, pace); break;
    }
    CleanUp(req, dump, pace);
    return HSE_STATUS_SUCCESS;
}

}  // namespace qxl
