/*
 * Carries one server request from finding its configuration to clean-up. HandleRequest loads the
 * settings, applies the query's directives, then picks one command from the path info and runs it.
 * The Request object is handed to these steps and carries the settings, the target directory and
 * the dump file's path between them. For an upload the order is admission, spooling the body,
 * parsing, then the outcome. The return value is HSE_STATUS_SUCCESS on both exits, so a refusal
 * shows in the page and the log, not in the return code.
 */
#include "core/driver.h"

#include "common/text.h"
#include "core/config_keys.h"
#include "core/request.h"
#include "intake/admission.h"
#include "intake/form_parser.h"
#include "intake/query_directives.h"
#include "intake/spool.h"
#include "outcome/dispatch.h"
#include "pages/about_page.h"
#include "pages/dump_page.h"
#include "pages/error_page.h"
#include "pages/status_page.h"
#include "platform/file.h"

namespace qxl {
namespace {

enum class Command { InitStatus, Dump, About, Upload };

// A path that matches none of the three names, a null one included, is an upload, so a mistyped
// command ends in the upload branch and not in an error.
Command CommandOf(const char* pathInfo) {
    if (pathInfo == nullptr) return Command::Upload;
    if (IEquals(pathInfo, "/initstatus")) return Command::InitStatus;
    if (IEquals(pathInfo, "/dump")) return Command::Dump;
    if (IEquals(pathInfo, "/about")) return Command::About;
    return Command::Upload;
}

void RunDump(Request& req) {
    req.Trace("Extracting httpd pathinfo...");
    // Exactly the one character "1": values such as 10, 01 or yes stay off.
    if (req.Read(key::EnableDump) == "1") {
        req.Trace("Internal /Dump command execution... Accepted!");
        ShowDumpPage(req);
        req.Log(kUnknown, kUnknown, "211", "Internal /Dump command execution accepted");
    } else {
        req.Trace("Internal /Dump command execution... Rejected!");
        req.Log(kUnknown, kUnknown, "611", "Internal /Dump command execution rejected!");
        ShowErrorPage(req.ecb, "Dump Service Disabled!.", 602);
    }
}

void RunAbout(Request& req) {
    req.Trace("Extracting httpd pathinfo...");
    req.Trace("Internal /About command execution... Accepted!");
    ShowAboutPage(req.ecb);
    req.Log(kUnknown, kUnknown, "210", "Internal /About command execution accepted!");
}

// The upload's files stay open here until the clean-up closes them.
void RunUpload(Request& req, platform::Fd& dump) {
    req.Trace("Extracting httpd pathinfo...");
    // A false from this step or the next ends the upload: nothing later runs, intakeResult is not
    // set here, and HandleRequest still goes on to CleanUp.
    if (!AdmitUpload(req)) return;
    if (!SpoolBody(req, dump)) return;
    req.intakeResult = ParseForm(req, dump);
    req.Trace("Analysing upload process status...");
    DispatchOutcome(req, req.intakeResult);
}

void CleanUp(Request& req, platform::Fd& dump) {
    req.Trace("Flushing all buffers...");
    // Descriptors are unbuffered: every write is already with the kernel.
    req.Trace("Closing any open files...");
    dump.Close();
    // An empty path means no dump file was named, so there is nothing to remove.
    if (!req.dumpPath.empty()) platform::RemoveFile(req.dumpPath);
    req.Trace("Freeing memory...");
    req.Trace("Quaxel process exists normaly.");
    req.Trace("EXTENSION RETURN TO SERVER.\n\n");
}

}  // namespace

DWORD HandleRequest(EXTENSION_CONTROL_BLOCK* ecb) {
    Request req(ecb);
    // Returning here skips CleanUp, which is possible because no dump descriptor exists yet and no
    // command has run.
    if (!LocateConfigurationFile(ecb, req.settings)) {
        ShowErrorPage(ecb, "FATAL ERROR: Unable to build the extension initialization file.", 601);
        return HSE_STATUS_SUCCESS;
    }
    LoadSettings(req.settings);
    req.info.TargetDirectory = req.Read(key::TargetDir);
    req.Trace("STARTING A NEW QUAXEL PROCESS:");
    req.Trace("Adjusting target sub-directory...");
    ApplyQueryDirectives(req, ecb->lpszQueryString, req.info.TargetDirectory, req.dumpName);

    platform::Fd dump;
    switch (CommandOf(ecb->lpszPathInfo)) {
        case Command::InitStatus:
            if (StatusFeatureOn(req.settings))
                StartStatusPage(req);
            else
                ShowStatusDisabledPage(ecb);
            break;
        case Command::Dump: RunDump(req); break;
        case Command::About: RunAbout(req); break;
        case Command::Upload: RunUpload(req, dump); break;
    }
    // Every command comes back to this call; a branch that returned from the switch directly would
    // skip the removal of the dump file.
    CleanUp(req, dump);
    return HSE_STATUS_SUCCESS;
}

}  // namespace qxl
