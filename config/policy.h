// SPDX-License-Identifier: Apache-2.0
// The configuration file as typed values: every key read once per version
// of the file, by its rule in config/config_keys.h, and read by every stage
// and by the configuration check alike. A request takes the policy of the version its
// first read found, so an edit shows from the next request on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "platform/profile.h"

namespace qxl {

// A key's text by its rule (config/config_key.h).
bool SwitchOn(const SwitchRule& rule, std::string_view value);
// The number as read, before its floor.
int64_t NumberRead(const NumberRule& rule, std::string_view value);
int64_t NumberHeld(const NumberRule& rule, std::string_view value);

// The entries of a list (origins, header names): separated by blanks, tabs
// or commas, empty entries dropped.
std::vector<std::string> ListEntries(std::string_view list);
// The words of a file type list as its author wrote them apart (blanks,
// tabs, commas, semicolons). Matching reads the types in each (TypesIn).
std::vector<std::string> TypeListWords(std::string_view list);

// A file type list with its off word.
struct TypeList {
    bool off = true;   // "none" for RejectExt, "all" for AcceptExt
    std::string text;  // as written, when not off
};

enum class MailSecurity { None, StartTls, Tls };

struct Policy {
    // [Quaxel]
    std::string targetDir;
    bool dumpPage = false;
    std::string tempFilename;
    bool generatedDumpName = true;  // TempFilename asks for a generated name
    std::string prefix;
    bool prefixFiles = false;
    bool createSubDir = false;
    std::string logFile, traceFile;
    bool tracing = false;     // TraceFile is not "none"
    std::string jsonLogFile;  // "" when off
    std::string docRoot, urlRoot;

    // [UploadStatus]: the texts of the progress page, and its switch.
    bool progressPage = true;
    std::string uploadStatus, pageBgcolor, pageTitle, pageRefreshRate, pageHeaderText, pageBottomText,
        tableBorder, tableCaption, tablePercentCaption, tableReceiveCaption;

    // [Security]
    int32_t maxsize = 0;  // 0: no limit; below 0 refuses every upload
    int64_t freeSpace = 0;
    TypeList rejectExt, acceptExt;
    int32_t maxFiles = 0, maxFields = 0;  // 0 or less: no limit
    // [Security] AllowOrigin, or where that is empty the older [Resumable]
    // AllowOrigin; sharedOriginsSet tells which.
    std::vector<std::string> allowOrigin;
    bool sharedOriginsSet = false;
    std::string virusScan;  // a command template; its formatted "none" is off
    bool virusScanWait = false;
    std::chrono::seconds virusScanTimeout{1};
    bool sendMail = false;
    std::string mailHost;
    uint16_t mailPort = 0;  // 0: not a port
    std::string mailTo, mailFrom, mailSubject, mailFile;
    bool mailAttach = false;
    bool mailUuencode = true;
    MailSecurity mailSecurity = MailSecurity::None;
    bool mailSecurityUnknown = false;  // none of the words: read as none
    std::string mailUser, mailPassword, mailCAFile;

    // [Redirection]
    std::string ok, error, violation;
    std::string signKey;

    // [Webhook]
    std::string webhookUrl, webhookSecret, webhookOutbox;
    int64_t webhookRetryFor = 0;
    std::chrono::seconds webhookTimeout{1};
    int64_t webhookMaxPending = 0;  // 0 or less: no bound

    // [Authorize]
    std::string authorizeUrl, authorizeSecret;
    std::chrono::seconds authorizeTimeout{1};
    std::vector<std::string> authorizeHeaders;
    bool authorizeFailOpen = false;

    // [Resumable]
    bool resumable = false;
    std::chrono::seconds resumableExpiry{0};  // 0: never
    uint64_t resumableMaxChunk = 0;           // 0: no limit of its own
    std::string resumableStoreDir;            // TargetDir/.resumable when not set
    int64_t resumableMaxPerClient = 0, resumableMaxUnfinished = 0;  // 0: no cap
    // [Storage]: a bucket target (storage/object_store.h brings the part
    // settings within S3's bounds and reads the key files).
    bool storageS3 = false;  // Kind is "s3", any case
    std::string storageEndpoint, storageRegion, storageBucket, storagePrefix;
    bool storagePathStyle = true;
    std::string storageAccessKeyFile, storageSecretKeyFile;
    int64_t storagePartSize = 0, storageParallel = 1, storageTimeout = 1, storageSweepAfter = 0;

    // [Internal]
    int32_t counter = 0;

    // Outbox, else <state folder>/webhooks (the state folder as the process
    // finds it now); "" when neither is known.
    std::string WebhookOutboxFolder() const;

    // The largest body length a positive Maxsize admits (one byte below
    // it); nullopt without a limit; 0 when every upload is refused.
    std::optional<int64_t> LargestLength() const;
};

// The policy of parsed key lines.
Policy ParsePolicy(const platform::ProfileEntries& entries);

// The policy of one version of a file, parsed at its first use.
std::shared_ptr<const Policy> PolicyOf(const std::shared_ptr<const platform::ProfileVersion>& version);

// The policy of the file at path, as it is now, through the process's
// parse of each version.
std::shared_ptr<const Policy> CurrentPolicy(const std::string& path);

// The request's policy: of the version its first read found.
const Policy& PolicyOf(const Settings& settings);

}  // namespace qxl
