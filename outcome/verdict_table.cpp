// SPDX-License-Identifier: Apache-2.0
#include "outcome/verdict_table.h"

#include <array>
#include <utility>

namespace qxl {
namespace {

// One row per verdict, as in the README's table of status codes: the
// access-log line it leaves and what the browser (or a script) gets. A
// verdict without a row leaves no line and no answer.
template <typename Verdict, std::size_t N>
using Rows = std::array<std::pair<Verdict, Answer>, N>;

// No verdict has two rows (a row left empty by a miscount repeats the first
// value of its enum).
template <typename Verdict, std::size_t N>
constexpr bool Distinct(const Rows<Verdict, N>& rows) {
    // Compares each pair once, as j starts past i: three rows give (0,1), (0,2) and (1,2). A
    // declared size below the number of rows does not compile at all; one too large by a single
    // row is caught only if a written row already uses the enum's zero value.
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (rows[i].first == rows[j].first) return false;
    return true;
}

// A linear search that returns a copy of the row. It is constexpr so that one table can borrow a
// row from another while being built, as kScanVerdictRows does from kScanRows, which must
// therefore be defined first.
template <typename Verdict, std::size_t N>
constexpr Answer Lookup(const Rows<Verdict, N>& rows, Verdict verdict) {
    for (const auto& [key, answer] : rows)
        if (key == verdict) return answer;
    // The empty code of this default answer makes LogAnswer return without writing a line.
    return Answer{};
}

constexpr Rows<CommandVerdict, 9> kCommandRows{{
    {CommandVerdict::NoConfiguration,
     {.code = {}, .reply = Reply::ErrorPage, .pageNumber = 601,
      .pageText = "FATAL ERROR: Unable to build the extension initialization file."}},
    {CommandVerdict::ConfigurationUnreadable,
     {.code = "603", .message = "Unable to read the extension initialization file",
      .reply = Reply::ErrorPage, .pageNumber = 603,
      .pageText = "FATAL ERROR: Unable to read the extension initialization file."}},
    {CommandVerdict::InternalError,
     {.code = "999", .message = "Unexpected internal error", .logsId = true,
      .reply = Reply::ErrorPage, .pageNumber = 999, .pageText = "FATAL ERROR: Unexpected internal error."}},
    {CommandVerdict::DumpShown,
     {.code = "211", .message = "Internal /Dump command execution accepted", .reply = Reply::DumpPage}},
    {CommandVerdict::DumpRefused,
     {.code = "611", .message = "Internal /Dump command execution rejected!",
      .reply = Reply::ErrorPage, .pageNumber = 602, .pageText = "Dump Service Disabled!."}},
    {CommandVerdict::AboutShown,
     {.code = "210", .message = "Internal /About command execution accepted!", .reply = Reply::AboutPage}},
    {CommandVerdict::StatusStarted, {.code = {}, .reply = Reply::StatusPage}},
    {CommandVerdict::StatusDisabled, {.code = {}, .reply = Reply::StatusDisabledPage}},
    // Not an upload: no line.
    {CommandVerdict::Preflight, {.code = {}, .reply = Reply::Preflight}},
}};

// These rows leave logsId and logsFile unset, so the line carries kUnknown for both. The 413 and
// 507 are for clients told the result by status; the error page itself goes out with 200.
constexpr Rows<Admission, 2> kAdmissionRows{{
    {Admission::TooLarge,
     {.code = "600", .message = "Maxsize limit reached!", .reply = Reply::ErrorPage, .pageNumber = 600,
      .pageText = "Maxsize limit reached!", .httpStatus = 413}},
    {Admission::NoDiskSpace,
     {.code = "605", .message = "Not enough disk space available for caller process",
      .reply = Reply::ErrorPage, .pageNumber = 605,
      .pageText = "Not enough disk space available for caller process", .httpStatus = 507}},
}};

constexpr Rows<SpoolResult, 7> kSpoolRows{{
    {SpoolResult::DumpNotCreated,
     {.code = "900", .message = "Cannot open data file", .logsId = true, .logsSystemError = true,
      .reply = Reply::SpoolErrorRedirect}},
    {SpoolResult::NoBody,
     {.code = "920", .message = "No data receive in the extension control block", .logsId = true,
      .reply = Reply::SpoolErrorRedirect, .httpStatus = 400}},
    {SpoolResult::NoMemory,
     {.code = "910", .message = "Unable to allocate memory", .logsId = true,
      .reply = Reply::SpoolErrorRedirect}},
    // No log line: the page shows the system's error.
    {SpoolResult::BodyReadFailed,
     {.code = {}, .reply = Reply::ErrorPage, .pageNumber = 651, .pageText = "FATAL ERROR: ReadClient call return false",
      .pageShowsSystemError = true, .httpStatus = 400}},
    // The row of a failed write, with the system's error as for 900.
    {SpoolResult::DumpWriteFailed,
     {.code = "970", .message = "Write disk error", .logsId = true, .logsSystemError = true,
      .reply = Reply::SpoolErrorRedirect, .httpStatus = 507}},
    {SpoolResult::DumpNotReopened,
     {.code = "930", .message = "Unable to re-open data file", .logsId = true,
      .reply = Reply::SpoolErrorRedirect}},
    // Reached as it came, not announced: the answer is the announced one's.
    {SpoolResult::TooLarge, Lookup(kAdmissionRows, Admission::TooLarge)},
}};

constexpr Rows<IntakeResult, 15> kIntakeRows{{
    {IntakeResult::Stored,
     {.code = "200", .message = "Successful upload", .logsId = true, .logsFile = true,
      .reply = Reply::RedirectOk, .httpStatus = 200}},
    {IntakeResult::FileExists,
     {.code = "940", .message = "Target file already exist", .logsId = true, .logsFile = true,
      .reply = Reply::RedirectViolation}},
    {IntakeResult::CannotCreate,
     {.code = "960", .message = "Unable to create local file", .logsId = true,
      .reply = Reply::RedirectViolation}},
    {IntakeResult::ShortWrite,
     {.code = "970", .message = "Write disk error", .logsId = true, .reply = Reply::RedirectViolation,
      .httpStatus = 507}},
    {IntakeResult::PositionError,
     {.code = "980", .message = "File pointer position error", .logsId = true,
      .reply = Reply::RedirectViolation}},
    {IntakeResult::NoDelimiter,
     {.code = "950", .message = "Data file empty", .logsId = true, .reply = Reply::RedirectError,
      .httpStatus = 400}},
    {IntakeResult::ExtensionRefused,
     {.code = "975", .message = "File extension rejected", .logsId = true, .logsFile = true,
      .reply = Reply::RedirectViolation, .httpStatus = 415}},
    {IntakeResult::TooManyFiles,
     {.code = "976", .message = "Too many files in one upload", .logsId = true,
      .reply = Reply::RedirectViolation, .httpStatus = 413}},
    {IntakeResult::TooManyFields,
     {.code = "977", .message = "Too many form fields in one upload", .logsId = true,
      .reply = Reply::RedirectViolation, .httpStatus = 413}},
    {IntakeResult::NotAForm,
     {.code = "921", .message = "The body is not a form", .logsId = true, .reply = Reply::RedirectError,
      .httpStatus = 415}},
    {IntakeResult::EmptyDump,
     {.code = "999", .message = "Unexpected internal error", .logsId = true, .reply = Reply::RedirectError}},
    // Beside 960: the file could not be placed in a bucket target. The
    // store's own reason goes to the error log.
    {IntakeResult::StoreUnreachable,
     {.code = "965", .message = "Object store unreachable", .logsId = true, .logsFile = true,
      .reply = Reply::RedirectError, .httpStatus = 503}},
    {IntakeResult::NoBucket,
     {.code = "966", .message = "Object store bucket not found", .logsId = true, .logsFile = true,
      .reply = Reply::RedirectError, .httpStatus = 502}},
    {IntakeResult::StoreRefused,
     {.code = "967", .message = "Object store refused the credentials", .logsId = true, .logsFile = true,
      .reply = Reply::RedirectError, .httpStatus = 502}},
    {IntakeResult::StoreFailed,
     {.code = "968", .message = "Object store failed", .logsId = true, .logsFile = true,
      .reply = Reply::RedirectError, .httpStatus = 502}},
}};

// Neither row sets a reply: AnswerUpload only logs them, and the browser gets the intake result's
// answer whether or not the scan started.
constexpr Rows<ScanResult, 2> kScanRows{{
    {ScanResult::Started,
     {.code = "250", .message = "Virus scanning done", .logsId = true, .logsFile = true}},
    {ScanResult::NotStarted,
     {.code = "991", .message = "Unable to exec the virus scan command", .logsId = true, .logsFile = true}},
}};

// A waited scan's verdict on one stored file. Clean is the detached scan's
// "250" row; a scanner that cannot start leaves the file unscanned, so the
// "991" row then redirects to the Error URL.
constexpr Rows<ScanVerdict, 5> kScanVerdictRows{{
    {ScanVerdict::Clean, Lookup(kScanRows, ScanResult::Started)},
    {ScanVerdict::Infected,
     {.code = "985", .message = "Virus found, file removed", .logsId = true, .logsFile = true,
      .reply = Reply::RedirectViolation}},
    {ScanVerdict::Failed,
     {.code = "992", .message = "Virus scan failed, file removed", .logsId = true, .logsFile = true,
      .reply = Reply::RedirectError}},
    {ScanVerdict::TimedOut,
     {.code = "993", .message = "Virus scan timed out, file removed", .logsId = true, .logsFile = true,
      .reply = Reply::RedirectError}},
    {ScanVerdict::NotStarted,
     {.code = "991", .message = "Unable to exec the virus scan command", .logsId = true, .logsFile = true,
      .reply = Reply::RedirectError}},
}};

// Every mail failure shares one message; the code is the failure's own.
constexpr Answer MailFailure(const char* code) {
    // No reply is set, since a mail failure adds a log line but does not change the answer to the
    // upload. MailFailure("1316") differs from MailFailure("1317") in its code alone.
    return {.code = code, .message = "An error occurred while sending mail", .logsId = true,
            .logsFile = true};
}

constexpr Rows<MailResult, 16> kMailRows{{
    {MailResult::Sent,
     {.code = "252", .message = "Advise EMail successfully sent", .logsId = true, .logsFile = true}},
    {MailResult::NoAtInRecipient, MailFailure("1314")},
    {MailResult::UnknownHost, MailFailure("1316")},
    {MailResult::NoConnection, MailFailure("1317")},
    {MailResult::SendFailed, MailFailure("1318")},
    {MailResult::CloseFailed, MailFailure("1319")},
    {MailResult::ReadFailed, MailFailure("1320")},
    {MailResult::MailFileOpenFailed, MailFailure("1321")},
    {MailResult::Refused, MailFailure("1322")},
    {MailResult::MailFileReadFailed, MailFailure("1323")},
    {MailResult::TlsFailed, MailFailure("1324")},
    {MailResult::NoStartTls, MailFailure("1325")},
    {MailResult::NoAuthMethod, MailFailure("1326")},
    {MailResult::AttachmentOutputFailed, MailFailure("1900")},
    {MailResult::AttachmentSourceOpenFailed, MailFailure("1901")},
    {MailResult::AttachmentSourceReadFailed, MailFailure("1905")},
}};

// An upload the site's backend would not hear of is not answered as stored:
// refused before its body while the outbox is full, and undone (its files
// removed) when its event cannot be written.
constexpr Rows<EventVerdict, 2> kEventRows{{
    {EventVerdict::OutboxFull,
     {.code = "994", .message = "Unable to queue the upload notice", .logsId = true,
      .reply = Reply::ErrorPage, .pageNumber = 994, .pageText = "Unable to queue the upload notice",
      .httpStatus = 503}},
    {EventVerdict::NotQueued,
     {.code = "994", .message = "Unable to queue the upload notice", .logsId = true,
      .logsSystemError = true, .reply = Reply::RedirectError, .httpStatus = 503}},
}};

static_assert(Distinct(kEventRows));

constexpr Rows<AuthorizeVerdict, 2> kAuthorizeRows{{
    {AuthorizeVerdict::Refused,
     {.code = "978", .message = "Refused by the site", .logsId = true, .reply = Reply::RedirectViolation,
      .httpStatus = 403}},
    {AuthorizeVerdict::NoAnswer,
     {.code = "979", .message = "The site did not authorize the upload", .logsId = true,
      .reply = Reply::RedirectError, .httpStatus = 503}},
}};
static_assert(Distinct(kAuthorizeRows));

// A creation beyond a cap of unfinished uploads: nothing was made; the
// client may try again once some of its uploads are finished (429), or
// anyone once the store's are (503).
constexpr Rows<SlotVerdict, 2> kSlotRows{{
    {SlotVerdict::ClientFull,
     {.code = "962", .message = "Too many unfinished uploads from this client", .logsId = true,
      .reply = Reply::ErrorPage, .pageNumber = 962,
      .pageText = "Too many unfinished uploads from this client", .httpStatus = 429}},
    {SlotVerdict::StoreFull,
     {.code = "963", .message = "Too many unfinished uploads", .logsId = true,
      .reply = Reply::ErrorPage, .pageNumber = 963, .pageText = "Too many unfinished uploads",
      .httpStatus = 503}},
}};

static_assert(Distinct(kCommandRows) && Distinct(kAdmissionRows) && Distinct(kSpoolRows) &&
              Distinct(kIntakeRows) && Distinct(kScanRows) && Distinct(kScanVerdictRows) &&
              Distinct(kMailRows) && Distinct(kSlotRows));

}  // namespace

Answer AnswerFor(CommandVerdict verdict) { return Lookup(kCommandRows, verdict); }
Answer AnswerFor(Admission verdict) { return Lookup(kAdmissionRows, verdict); }
Answer AnswerFor(SpoolResult verdict) { return Lookup(kSpoolRows, verdict); }
Answer AnswerFor(IntakeResult verdict) { return Lookup(kIntakeRows, verdict); }
Answer AnswerFor(ScanResult verdict) { return Lookup(kScanRows, verdict); }
Answer AnswerFor(ScanVerdict verdict) { return Lookup(kScanVerdictRows, verdict); }
Answer AnswerFor(MailResult verdict) { return Lookup(kMailRows, verdict); }
Answer AnswerFor(EventVerdict verdict) { return Lookup(kEventRows, verdict); }
Answer AnswerFor(AuthorizeVerdict verdict) { return Lookup(kAuthorizeRows, verdict); }
Answer AnswerFor(SlotVerdict verdict) { return Lookup(kSlotRows, verdict); }

}  // namespace qxl
