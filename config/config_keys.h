// SPDX-License-Identifier: Apache-2.0
// Every key of the configuration file with its default, width and rule
// (config/config_key.h); a key without a rule is text used as written.
#pragma once

#include "config/settings.h"

namespace qxl::key {

// Hosts and URLs that stand in when nothing is configured.
inline constexpr const char* kDefaultMailHost = "mailhost";
inline constexpr const char* kDefaultOkUrl = "http://localhost/quaxel/ok.html";
inline constexpr const char* kDefaultErrorUrl = "http://localhost/quaxel/error.html";

// The sentinel TempFilename value that asks for a generated dump name.
inline constexpr const char* kGeneratedDumpName = "!$___+-___";

inline constexpr ConfigKey TargetDir{"Quaxel", "TargetDir", "/tmp", 128, kPath};
inline constexpr ConfigKey EnableDump{"Quaxel", "EnableDump", "0", 3, Switch(kExactOne)};
inline constexpr ConfigKey TempFilename{"Quaxel", "TempFilename", kGeneratedDumpName, 128};
inline constexpr ConfigKey Prefix{"Quaxel", "Prefix", "upl", 32};
inline constexpr ConfigKey PrefixFiles{"Quaxel", "PrefixFiles", "no", 4, Switch(kUnlessNo)};
inline constexpr ConfigKey CreateSubDir{"Quaxel", "CreateSubDir", "0", 2, Switch(kExactOne)};
inline constexpr ConfigKey LogFile{"Quaxel", "LogFile", "/tmp/quaxel.log", 128, kPath};
inline constexpr ConfigKey TraceFile{"Quaxel", "TraceFile", "none", 128, kPath};
// One JSON object per result (log/json_log.h); "none" (any case) or empty: off.
inline constexpr ConfigKey JsonLogFile{"Quaxel", "JsonLogFile", "none", 128, kPath};
inline constexpr ConfigKey QuaxelDocRoot{"Quaxel", "QuaxelDocRoot", "/tmp/kk2kr_~3", 128, kPath};
inline constexpr ConfigKey QuaxelUrlRoot{"Quaxel", "QuaxelUrlRoot", "/quaxel", 255, kUrl};

inline constexpr ConfigKey UploadStatus{"UploadStatus", "UploadStatus", "1", 5, Switch(kOnlyOne)};
inline constexpr ConfigKey PageBgcolor{"UploadStatus", "PAGE_BGCOLOR", "00B7B7", 32};
inline constexpr ConfigKey PageTitle{"UploadStatus", "PAGE_TITLE", "Quaxel Status %d", 255};
inline constexpr ConfigKey PageRefreshRate{"UploadStatus", "PAGE_REFRESH_RATE", "5", 5};
inline constexpr ConfigKey PageHeaderText{
    "UploadStatus", "PAGE_HEADER_TEXT",
    "Quaxel extension is processing your form upload. Please wait while your browser "
    "transfer the data from your PC to to server...<P>",
    255};
inline constexpr ConfigKey PageBottomText{
    "UploadStatus", "PAGE_BOTTOM_TEXT",
    "<FORM><INPUT TYPE=\"button\" NAME=\"btnClose\" VALUE=\"Close\" "
    "onClick=\"self.close()\"></FORM>",
    255};
inline constexpr ConfigKey TableBorder{"UploadStatus", "TABLE_BORDER", "0", 5};
inline constexpr ConfigKey TableCaption{"UploadStatus", "TABLE_CAPTION", "Upload Status", 255};
inline constexpr ConfigKey TablePercentCaption{"UploadStatus", "TABLE_PERCENT_CAPTION", "Percent:", 255};
inline constexpr ConfigKey TableReceiveCaption{"UploadStatus", "TABLE_RECEIVE_CAPTION", "Receive:", 255};

inline constexpr ConfigKey Maxsize{"Security", "Maxsize", "0", 32, Number(kInt)};
inline constexpr ConfigKey FreeSpace{"Security", "FreeSpace", "5000000", 32, Number(kWide)};
inline constexpr ConfigKey RejectExt{"Security", "RejectExt", "none", 512, kList};
inline constexpr ConfigKey AcceptExt{"Security", "AcceptExt", "all", 512, kList};
// How many file parts and plain fields one upload may carry; "0" (or a text
// without a number) means no limit.
inline constexpr ConfigKey MaxFiles{"Security", "MaxFiles", "1000", 32, Number(kInt)};
inline constexpr ConfigKey MaxFields{"Security", "MaxFields", "10000", 32, Number(kInt)};
// Origins (blank-separated, or "*") whose pages may post forms and use
// resumable uploads from another site and read the answers; empty: none (the
// older [Resumable] AllowOrigin then stands in).
inline constexpr ConfigKey AllowOrigin{"Security", "AllowOrigin", "", 1024, kList};
inline constexpr ConfigKey VirusScan{"Security", "VirusScan", "none", 512};
inline constexpr ConfigKey VirusScanWait{"Security", "VirusScanWait", "no", 16, Switch(kUnlessNo)};
inline constexpr ConfigKey VirusScanTimeout{"Security", "VirusScanTimeout", "60", 16, Number(kFromOne)};
inline constexpr ConfigKey SendMail{"Security", "SendMail", "no", 16, Switch(kUnlessNo)};
inline constexpr ConfigKey MailHost{"Security", "MailHost", kDefaultMailHost, 255};
inline constexpr ConfigKey MailPort{"Security", "MailPort", "25", 16, Number(kInt)};
inline constexpr ConfigKey MailTo{"Security", "MailTo", "", 255};
inline constexpr ConfigKey MailFrom{"Security", "MailFrom", "nobody", 255};
inline constexpr ConfigKey MailSubject{"Security", "MailSubject", "", 255};
inline constexpr ConfigKey MailFile{"Security", "MailFile", "", 255, kPath};
inline constexpr ConfigKey MailUUAttFile{"Security", "MailUUAttFile", "no", 255, Switch(kUnlessNo)};
inline constexpr ConfigKey MailUUAttType{"Security", "MailUUAttType", "standard", 25,
                                         Switch(SwitchRule{"standard", "base64", false, false})};
// Mail that today's servers take: MailSecurity "none" (the plain dialogue),
// "starttls" or "tls" (implicit, port 465); the server's certificate and name
// are verified against the system's authorities or MailCAFile. MailUser and
// MailPassword sign in with AUTH PLAIN or LOGIN, only over TLS; the password
// is a secret, never logged or shown.
inline constexpr ConfigKey MailSecurity{"Security", "MailSecurity", "none", 16};
inline constexpr ConfigKey MailUser{"Security", "MailUser", "", 255};
inline constexpr ConfigKey MailPassword{"Security", "MailPassword", "", 255, kSecret};
inline constexpr ConfigKey MailCAFile{"Security", "MailCAFile", "", 255, kPath};

inline constexpr ConfigKey Ok{"Redirection", "Ok", kDefaultOkUrl, 16384, kUrl};
inline constexpr ConfigKey Error{"Redirection", "Error", kDefaultErrorUrl, 16384, kUrl};
inline constexpr ConfigKey Violation{"Redirection", "Violation", kDefaultErrorUrl, 16384, kUrl};
// A key (its bytes, as written) that signs every redirect the extension
// composes with a last parameter qxl_sig; empty for none. A secret: never
// logged or shown.
inline constexpr ConfigKey SignKey{"Redirection", "SignKey", "", 256, kSecret};

// Notices to the site's backend (actions/upload_event.h): off while Url is
// empty. Secret: "whsec_" and base64 of the key (Standard Webhooks), never
// logged or shown. RetryFor: seconds one event is retried before it is kept
// as failed. Timeout: seconds one delivery may take. Outbox: the folder of
// events not yet delivered, empty for <state folder>/webhooks. MaxPending:
// events the outbox may hold; an upload whose event finds it full is
// refused rather than answered without its notice.
inline constexpr ConfigKey WebhookUrl{"Webhook", "Url", "", 2048, kUrl};
inline constexpr ConfigKey WebhookSecret{"Webhook", "Secret", "", 256, kSecret};
inline constexpr ConfigKey WebhookRetryFor{"Webhook", "RetryFor", "259200", 32, Number(kWide)};
inline constexpr ConfigKey WebhookTimeout{"Webhook", "Timeout", "10", 16, Number(kWideFromOne)};
inline constexpr ConfigKey WebhookOutbox{"Webhook", "Outbox", "", 128, kPath};
inline constexpr ConfigKey WebhookMaxPending{"Webhook", "MaxPending", "100000", 32, Number(kWide)};

// The site decides who may upload (actions/authorize.h): off while Url is
// empty. Secret: as [Webhook]'s, signs the call. Timeout: seconds to wait for
// the answer. Headers: the request headers passed on, blank-separated.
// FailOpen: "yes" lets an upload go on when the site gives no answer.
inline constexpr ConfigKey AuthorizeUrl{"Authorize", "Url", "", 2048, kUrl};
inline constexpr ConfigKey AuthorizeSecret{"Authorize", "Secret", "", 256, kSecret};
inline constexpr ConfigKey AuthorizeTimeout{"Authorize", "Timeout", "2", 16, Number(kWideFromOne)};
inline constexpr ConfigKey AuthorizeHeaders{"Authorize", "Headers", "Cookie Authorization", 512, kList};
inline constexpr ConfigKey AuthorizeFailOpen{"Authorize", "FailOpen", "no", 8, Switch(kOnlyYes)};

// Resumable uploads under <mount>/files/ (resumable/): off unless Enable is
// "yes" (any case). Expiry: seconds an unfinished upload (and a finished
// one's result) is kept after its last change, 0 or less for ever. MaxChunk:
// bytes one PATCH may carry, 0 for no limit of its own. StoreDir: where the
// unfinished uploads live, empty for TargetDir/.resumable. AllowOrigin: the
// older place of [Security] AllowOrigin, read where that is empty.
// MaxPerClient and MaxUnfinished: unfinished uploads one client address (an
// IPv6 /64) and the whole store may hold at once, 0 or less for no cap.
inline constexpr ConfigKey ResumableEnable{"Resumable", "Enable", "no", 8, Switch(kOnlyYes)};
inline constexpr ConfigKey ResumableExpiry{"Resumable", "Expiry", "86400", 32, Number(kWideFromZero)};
inline constexpr ConfigKey ResumableMaxChunk{"Resumable", "MaxChunk", "0", 32, Number(kWideFromZero)};
inline constexpr ConfigKey ResumableStoreDir{"Resumable", "StoreDir", "", 128, kPath};
inline constexpr ConfigKey ResumableAllowOrigin{"Resumable", "AllowOrigin", "", 1024, kList};
inline constexpr ConfigKey ResumableMaxPerClient{"Resumable", "MaxPerClient", "100", 32, Number(kWideFromZero)};
inline constexpr ConfigKey ResumableMaxUnfinished{"Resumable", "MaxUnfinished", "5000", 32, Number(kWideFromZero)};

// Stored files go to an S3-compatible bucket instead of a folder
// (storage/object_store.h) when Kind is "s3" (any case); TargetDir then
// holds only their spool. PathStyle: "no" for bucket.host addresses.
// PartSize and Parallel are brought within S3's bounds by storage/.
inline constexpr ConfigKey StorageKind{"Storage", "Kind", "", 16};
inline constexpr ConfigKey StorageEndpoint{"Storage", "Endpoint", "", 256, kUrl};
inline constexpr ConfigKey StorageRegion{"Storage", "Region", "us-east-1", 64};
inline constexpr ConfigKey StorageBucket{"Storage", "Bucket", "", 64};
inline constexpr ConfigKey StoragePrefix{"Storage", "Prefix", "", 128};
inline constexpr ConfigKey StoragePathStyle{"Storage", "PathStyle", "yes", 8, Switch(kUnlessNo)};
inline constexpr ConfigKey StorageAccessKeyFile{"Storage", "AccessKeyFile", "", 128, kPath};
inline constexpr ConfigKey StorageSecretKeyFile{"Storage", "SecretKeyFile", "", 128, kPath};
inline constexpr ConfigKey StoragePartSize{"Storage", "PartSize", "16777216", 32, Number(kWideFromZero)};
inline constexpr ConfigKey StorageParallel{"Storage", "Parallel", "4", 8, Number(kFromOne)};
inline constexpr ConfigKey StorageTimeout{"Storage", "Timeout", "30", 16, Number(kWideFromOne)};
inline constexpr ConfigKey StorageSweepAfter{"Storage", "SweepAfter", "86400", 32, Number(kWide)};

inline constexpr ConfigKey Counter{"Internal", "Counter", "0", 32, Number(kInt)};

// Every key above, in the order of the file's sections.
inline constexpr const ConfigKey* kAll[] = {
    &TargetDir, &EnableDump, &TempFilename, &Prefix, &PrefixFiles, &CreateSubDir, &LogFile,
    &TraceFile, &JsonLogFile, &QuaxelDocRoot, &QuaxelUrlRoot, &UploadStatus, &PageBgcolor, &PageTitle,
    &PageRefreshRate, &PageHeaderText, &PageBottomText, &TableBorder, &TableCaption,
    &TablePercentCaption, &TableReceiveCaption, &Maxsize, &FreeSpace, &RejectExt, &AcceptExt,
    &MaxFiles, &MaxFields, &AllowOrigin, &VirusScan, &VirusScanWait, &VirusScanTimeout, &SendMail, &MailHost, &MailPort, &MailTo,
    &MailFrom, &MailSubject, &MailFile, &MailUUAttFile, &MailUUAttType, &MailSecurity, &MailUser,
    &MailPassword, &MailCAFile, &Ok, &Error, &Violation,
    &SignKey, &WebhookUrl, &WebhookSecret, &WebhookRetryFor, &WebhookTimeout, &WebhookOutbox,
    &WebhookMaxPending, &AuthorizeUrl, &AuthorizeSecret, &AuthorizeTimeout, &AuthorizeHeaders,
    &AuthorizeFailOpen,
    &ResumableEnable, &ResumableExpiry, &ResumableMaxChunk, &ResumableStoreDir,
    &ResumableAllowOrigin, &ResumableMaxPerClient, &ResumableMaxUnfinished,
    &StorageKind, &StorageEndpoint, &StorageRegion, &StorageBucket, &StoragePrefix,
    &StoragePathStyle, &StorageAccessKeyFile, &StorageSecretKeyFile, &StoragePartSize,
    &StorageParallel, &StorageTimeout, &StorageSweepAfter, &Counter,
};

}  // namespace qxl::key
