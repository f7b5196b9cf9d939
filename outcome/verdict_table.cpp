#include "outcome/verdict_table.h"

#include <utility>

namespace qxl {
namespace {

// One row, spelt out step by step.
class Row {
public:
    // The access-log line: "Unknown" in the id and file fields unless asked.
    Row& Log(std::string code, const char* message) {
        a_.code = std::move(code);
        a_.message = message;
        return *this;
    }
    Row& WithId() {
        a_.logsId = true;
        return *this;
    }
    Row& WithFile() {
        a_.logsFile = true;
        return *this;
    }
    Row& WithSystemErrorLine() {
        a_.logsSystemError = true;
        return *this;
    }
    Row& Send(Reply reply) {
        a_.reply = reply;
        return *this;
    }
    // The HTTP status of the JSON answer for scripts (500 unless set).
    Row& JsonStatus(int status) {
        a_.httpStatus = status;
        return *this;
    }
    Row& ErrorPage(int number, const char* text, bool showsSystemError = false) {
        a_.reply = Reply::ErrorPage;
        a_.pageNumber = number;
        a_.pageText = text;
        a_.pageShowsSystemError = showsSystemError;
        return *this;
    }
    operator Answer() const { return a_; }

private:
    Answer a_;
};

}  // namespace

Answer AnswerFor(CommandVerdict verdict) {
    switch (verdict) {
        case CommandVerdict::NoConfiguration:
            return Row().ErrorPage(601, "FATAL ERROR: Unable to build the extension initialization file.");
        case CommandVerdict::ConfigurationUnreadable:
            return Row()
                .Log("603", "Unable to read the extension initialization file")
                .ErrorPage(603, "FATAL ERROR: Unable to read the extension initialization file.");
        case CommandVerdict::InternalError:
            return Row()
                .Log("999", "Unexpected internal error")
                .WithId()
                .ErrorPage(999, "FATAL ERROR: Unexpected internal error.");
        case CommandVerdict::DumpShown:
            return Row().Log("211", "Internal /Dump command execution accepted").Send(Reply::DumpPage);
        case CommandVerdict::DumpRefused:
            return Row()
                .Log("611", "Internal /Dump command execution rejected!")
                .ErrorPage(602, "Dump Service Disabled!.");
        case CommandVerdict::AboutShown:
            return Row().Log("210", "Internal /About command execution accepted!").Send(Reply::AboutPage);
        case CommandVerdict::StatusStarted: return Row().Send(Reply::StatusPage);
        case CommandVerdict::StatusDisabled: return Row().Send(Reply::StatusDisabledPage);
    }
    return Row();
}

Answer AnswerFor(Admission verdict) {
    switch (verdict) {
        case Admission::Admitted: return Row();
        case Admission::TooLarge:
            return Row()
                .Log("600", "Maxsize limit reached!")
                .ErrorPage(600, "Maxsize limit reached!")
                .JsonStatus(413);
        case Admission::NoDiskSpace:
            return Row()
                .Log("605", "Not enough disk space available for caller process")
                .ErrorPage(605, "Not enough disk space available for caller process")
                .JsonStatus(507);
    }
    return Row();
}

Answer AnswerFor(SpoolResult verdict) {
    switch (verdict) {
        case SpoolResult::Spooled: return Row();
        case SpoolResult::DumpNotCreated:
            return Row()
                .Log("900", "Cannot open data file")
                .WithId()
                .WithSystemErrorLine()
                .Send(Reply::SpoolErrorRedirect);
        case SpoolResult::NoBody:
            return Row()
                .Log("920", "No data receive in the extension control block")
                .WithId()
                .Send(Reply::SpoolErrorRedirect)
                .JsonStatus(400);
        case SpoolResult::NoMemory:
            return Row().Log("910", "Unable to allocate memory").WithId().Send(Reply::SpoolErrorRedirect);
        case SpoolResult::BodyReadFailed:
            return Row().ErrorPage(651, "FATAL ERROR: ReadClient call return false",
                                   /*showsSystemError=*/true)
                .JsonStatus(400);
        case SpoolResult::DumpWriteFailed:
            // The row of a failed write, with the system's error as for 900.
            return Row()
                .Log("970", "Write disk error")
                .WithId()
                .WithSystemErrorLine()
                .Send(Reply::SpoolErrorRedirect)
                .JsonStatus(507);
        case SpoolResult::DumpNotReopened:
            return Row().Log("930", "Unable to re-open data file").WithId().Send(Reply::SpoolErrorRedirect);
    }
    return Row();
}

Answer AnswerFor(IntakeResult verdict) {
    switch (verdict) {
        case IntakeResult::Stored:
            return Row()
                .Log("200", "Successful upload")
                .WithId()
                .WithFile()
                .Send(Reply::RedirectOk)
                .JsonStatus(200);
        case IntakeResult::FileExists:
            return Row()
                .Log("940", "Target file already exist")
                .WithId()
                .WithFile()
                .Send(Reply::RedirectViolation);
        case IntakeResult::CannotCreate:
            return Row().Log("960", "Unable to create local file").WithId().Send(Reply::RedirectViolation);
        case IntakeResult::ShortWrite:
            return Row()
                .Log("970", "Write disk error")
                .WithId()
                .Send(Reply::RedirectViolation)
                .JsonStatus(507);
        case IntakeResult::PositionError:
            return Row().Log("980", "File pointer position error").WithId().Send(Reply::RedirectViolation);
        case IntakeResult::NoDelimiter:
            return Row().Log("950", "Data file empty").WithId().Send(Reply::RedirectError).JsonStatus(400);
        case IntakeResult::ExtensionRefused:
            return Row()
                .Log("975", "File extension rejected")
                .WithId()
                .WithFile()
                .Send(Reply::RedirectViolation)
                .JsonStatus(415);
        case IntakeResult::TooManyFiles:
            return Row()
                .Log("976", "Too many files in one upload")
                .WithId()
                .Send(Reply::RedirectViolation)
                .JsonStatus(413);
        case IntakeResult::TooManyFields:
            return Row()
                .Log("977", "Too many form fields in one upload")
                .WithId()
                .Send(Reply::RedirectViolation)
                .JsonStatus(413);
        case IntakeResult::EmptyDump:
            return Row().Log("999", "Unexpected internal error").WithId().Send(Reply::RedirectError);
    }
    return Row();
}

Answer AnswerFor(ScanResult verdict) {
    switch (verdict) {
        case ScanResult::Started: return Row().Log("250", "Virus scanning done").WithId().WithFile();
        case ScanResult::NotStarted:
            return Row().Log("991", "Unable to exec the virus scan command").WithId().WithFile();
        case ScanResult::SwitchedOff: return Row();
    }
    return Row();
}

Answer AnswerFor(ScanVerdict verdict) {
    switch (verdict) {
        case ScanVerdict::Clean: return AnswerFor(ScanResult::Started);
        case ScanVerdict::SwitchedOff: return Row();
        case ScanVerdict::Infected:
            return Row()
                .Log("985", "Virus found, file removed")
                .WithId()
                .WithFile()
                .Send(Reply::RedirectViolation);
        case ScanVerdict::Failed:
            return Row()
                .Log("992", "Virus scan failed, file removed")
                .WithId()
                .WithFile()
                .Send(Reply::RedirectError);
        case ScanVerdict::TimedOut:
            return Row()
                .Log("993", "Virus scan timed out, file removed")
                .WithId()
                .WithFile()
                .Send(Reply::RedirectError);
        case ScanVerdict::NotStarted: {
            // Waited for, a scanner that cannot start leaves the file unscanned.
            Answer answer = AnswerFor(ScanResult::NotStarted);
            answer.reply = Reply::RedirectError;
            return answer;
        }
    }
    return Row();
}

Answer AnswerFor(MailResult verdict) {
    switch (verdict) {
        case MailResult::Sent:
            return Row().Log("252", "Advise EMail successfully sent").WithId().WithFile();
        case MailResult::SwitchedOff: return Row();
        default:
            return Row()
                .Log(std::to_string(int(verdict)), "An error occurred while sending mail")
                .WithId()
                .WithFile();
    }
}

}  // namespace qxl
