#include "outcome/verdict_table.h"

namespace qxl {

Answer AnswerFor(CommandVerdict verdict) {
    switch (verdict) {
        case CommandVerdict::NoConfiguration:
            return {.reply = Reply::ErrorPage, .pageNumber = 601,
                    .pageText = "FATAL ERROR: Unable to build the extension initialization file."};
        case CommandVerdict::DumpShown:
            return {.code = "211", .message = "Internal /Dump command execution accepted",
                    .reply = Reply::Page};
        case CommandVerdict::DumpRefused:
            return {.code = "611", .message = "Internal /Dump command execution rejected!",
                    .reply = Reply::ErrorPage, .pageNumber = 602,
                    .pageText = "Dump Service Disabled!."};
        case CommandVerdict::AboutShown:
            return {.code = "210", .message = "Internal /About command execution accepted!",
                    .reply = Reply::Page};
        case CommandVerdict::StatusStarted:
        case CommandVerdict::StatusDisabled: return {.reply = Reply::Page};
    }
    return {};
}

Answer AnswerFor(Admission verdict) {
    switch (verdict) {
        case Admission::Admitted: return {};
        case Admission::TooLarge:
            return {.code = "600", .message = "Maxsize limit reached!", .reply = Reply::ErrorPage,
                    .pageNumber = 600, .pageText = "Maxsize limit reached!"};
        case Admission::NoDiskSpace:
            return {.code = "605", .message = "Not enough disk space available for caller process",
                    .reply = Reply::ErrorPage, .pageNumber = 605,
                    .pageText = "Not enough disk space available for caller process"};
    }
    return {};
}

Answer AnswerFor(SpoolResult verdict) {
    switch (verdict) {
        case SpoolResult::Spooled: return {};
        case SpoolResult::DumpNotCreated:
            return {.code = "900", .message = "Cannot open data file", .logsId = true,
                    .logsSystemError = true, .reply = Reply::SpoolErrorRedirect};
        case SpoolResult::NoBody:
            return {.code = "920", .message = "No data receive in the extension control block",
                    .logsId = true, .reply = Reply::SpoolErrorRedirect};
        case SpoolResult::NoMemory:
            return {.code = "910", .message = "Unable to allocate memory", .logsId = true,
                    .reply = Reply::SpoolErrorRedirect};
        case SpoolResult::BodyReadFailed:
            return {.reply = Reply::ErrorPage, .pageNumber = 651,
                    .pageText = "FATAL ERROR: ReadClient call return false",
                    .pageShowsSystemError = true};
        case SpoolResult::DumpNotReopened:
            return {.code = "930", .message = "Unable to re-open data file", .logsId = true,
                    .reply = Reply::SpoolErrorRedirect};
    }
    return {};
}

Answer AnswerFor(IntakeResult verdict) {
    switch (verdict) {
        case IntakeResult::Stored:
            return {.code = "200", .message = "Successful upload", .logsId = true,
                    .logsFile = true, .reply = Reply::RedirectOk};
        case IntakeResult::FileExists:
            return {.code = "940", .message = "Target file already exist", .logsId = true,
                    .logsFile = true, .reply = Reply::RedirectViolation};
        case IntakeResult::CannotCreate:
            return {.code = "960", .message = "Unable to create local file", .logsId = true,
                    .reply = Reply::RedirectViolation};
        case IntakeResult::ShortWrite:
            return {.code = "970", .message = "Write disk error", .logsId = true,
                    .reply = Reply::RedirectViolation};
        case IntakeResult::PositionError:
            return {.code = "980", .message = "File pointer position error", .logsId = true,
                    .reply = Reply::RedirectViolation};
        case IntakeResult::NoDelimiter:
            return {.code = "950", .message = "Data file empty", .logsId = true,
                    .reply = Reply::RedirectError};
        case IntakeResult::ExtensionRefused:
            return {.code = "975", .message = "File extension rejected", .logsId = true,
                    .logsFile = true, .reply = Reply::RedirectViolation};
        case IntakeResult::EmptyDump:
            return {.code = "999", .message = "Unexpected internal error", .logsId = true,
                    .reply = Reply::RedirectError};
    }
    return {};
}

Answer AnswerFor(ScanResult verdict) {
    switch (verdict) {
        case ScanResult::Started:
            return {.code = "250", .message = "Virus scanning done", .logsId = true, .logsFile = true};
        case ScanResult::NotStarted:
            return {.code = "991", .message = "Unable to exec the virus scan command",
                    .logsId = true, .logsFile = true};
        case ScanResult::SwitchedOff: return {};
    }
    return {};
}

Answer AnswerFor(MailResult verdict) {
    switch (verdict) {
        case MailResult::Sent:
            return {.code = "252", .message = "Advise EMail successfully sent", .logsId = true,
                    .logsFile = true};
        case MailResult::SwitchedOff: return {};
        default:
            return {.code = std::to_string(int(verdict)),
                    .message = "An error occurred while sending mail", .logsId = true,
                    .logsFile = true};
    }
}

}  // namespace qxl
