#include "outcome/dispatch.h"

#include <string>

#include "actions/notice_mail.h"
#include "actions/virus_scan.h"
#include "core/config_keys.h"
#include "outcome/redirect.h"
#include "platform/file.h"

namespace qxl {
namespace {

using Target = Outcome::Target;

void SendOutcomeRedirect(const Request& req, const std::string& url, const char* code) {
    if (IsJavascriptUrl(url)) {
        ComposeRedirect(req, SubstituteInUrl(req, url, code), req.info.FormFields, std::nullopt);
    } else {
        ComposeRedirect(req, url, req.info.FormFields, SubstituteQuery(req, code));
    }
}

}  // namespace

Outcome OutcomeFor(int intakeResult) {
    switch (intakeResult) {
        case intake::kStored: return {"200", "Successful upload", Target::Ok, true};
        case intake::kFileExists: return {"940", "Target file already exist", Target::Violation, true};
        case intake::kCannotCreate:
            return {"960", "Unable to create local file", Target::Violation, false};
        case intake::kShortWrite: return {"970", "Write disk error", Target::Violation, false};
        case intake::kPositionError:
            return {"980", "File pointer position error", Target::Violation, false};
        case intake::kNoDelimiter: return {"950", "Data file empty", Target::Error, false};
        case intake::kExtensionRefused:
            return {"975", "File extension rejected", Target::Violation, true};
        default: return {"999", "Unexpected internal error", Target::Error, false};
    }
}

void DispatchOutcome(Request& req, int intakeResult) {
    const std::string violationUrl = req.Read(key::Violation);
    const std::string okUrl = req.Read(key::Ok);
    const std::string errorUrl = req.Read(key::Error);
    const Outcome row = OutcomeFor(intakeResult);
    const UploadInfo& info = req.info;
    const std::string& id = info.UploadId;

    if (intakeResult == intake::kStored) {
        req.Log(id, info.LocalFilename, row.code, row.message);
        switch (RunVirusScan(req.settings, info.LocalFilename)) {
            case 1: req.Log(id, info.LocalFilename, "250", "Virus scanning done"); break;
            case 0:
                req.Log(id, info.LocalFilename, "991", "Unable to exec the virus scan command");
                break;
            default: break;
        }
        const int mail = SendNoticeMail(req.settings, info.LocalFilename);
        if (mail == 1) {
            req.Log(id, info.LocalFilename, "252", "Advise EMail successfully sent");
        } else if (mail != 18) {
            req.Log(id, info.LocalFilename, std::to_string(mail), "An error occurred while sending mail");
        }
        SendOutcomeRedirect(req, okUrl, row.code);
        return;
    }

    const std::string& url = row.target == Target::Violation ? violationUrl : errorUrl;
    SendOutcomeRedirect(req, url, row.code);
    req.Log(id, row.logsFile ? info.LocalFilename : std::string(kUnknown), row.code, row.message);
    if (intakeResult == intake::kNoDelimiter) {
        platform::RemoveFile(info.LocalFilename);
    } else if (std::string(row.code) == "999" && !req.createdLocalFile.empty() &&
               req.createdLocalFile == info.LocalFilename) {
        platform::RemoveFile(info.LocalFilename);
    }
}

}  // namespace qxl
