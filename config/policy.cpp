// SPDX-License-Identifier: Apache-2.0
#include "config/policy.h"

#include <algorithm>

#include "common/text.h"
#include "config/config_keys.h"
#include "kit/webhook_outbox.h"
#include "log/json_log.h"
#include "log/request_log.h"
#include "platform/system.h"
#include "platform/file.h"
#include "platform/profile_cache.h"

namespace qxl {
namespace {

using K = ValueKind;
using F = NumberFloor;

constexpr SwitchRule kOnlyOne{"1", "0", false, false};
constexpr SwitchRule kExactOne{"1", "0", true, false};
constexpr SwitchRule kUnlessNo{"yes", "no", false, true};
constexpr SwitchRule kOnlyYes{"yes", "no", false, false};

constexpr NumberRule kInt{false, F::None};
constexpr NumberRule kWide{true, F::None};
constexpr NumberRule kWideFromZero{true, F::AtLeastZero};
constexpr NumberRule kFromOne{false, F::AtLeastOne};
constexpr NumberRule kWideFromOne{true, F::AtLeastOne};

PolicyRow Switch(const ConfigKey& k, SwitchRule rule) { return {&k, K::Switch, rule, {}}; }
PolicyRow Number(const ConfigKey& k, NumberRule rule) { return {&k, K::Number, {}, rule}; }
PolicyRow Of(const ConfigKey& k, ValueKind kind) { return {&k, kind, {}, {}}; }

const std::vector<PolicyRow>& Rows() {
    static const std::vector<PolicyRow> rows = {
        Of(key::TargetDir, K::Path),
        Switch(key::EnableDump, kExactOne),
        Of(key::TempFilename, K::Text),
        Of(key::Prefix, K::Text),
        Switch(key::PrefixFiles, kUnlessNo),
        // Its width lets one character in: a value that begins with 1.
        Switch(key::CreateSubDir, kExactOne),
        Of(key::LogFile, K::Path),
        Of(key::TraceFile, K::Path),
        Of(key::JsonLogFile, K::Path),
        Of(key::QuaxelDocRoot, K::Path),
        Of(key::QuaxelUrlRoot, K::Url),
        Switch(key::UploadStatus, kOnlyOne),
        Of(key::PageBgcolor, K::Text),
        Of(key::PageTitle, K::Text),
        Of(key::PageRefreshRate, K::Text),
        Of(key::PageHeaderText, K::Text),
        Of(key::PageBottomText, K::Text),
        Of(key::TableBorder, K::Text),
        Of(key::TableCaption, K::Text),
        Of(key::TablePercentCaption, K::Text),
        Of(key::TableReceiveCaption, K::Text),
        Number(key::Maxsize, kInt),
        Number(key::FreeSpace, kWide),  // reserves beyond 2 GiB
        Of(key::RejectExt, K::List),
        Of(key::AcceptExt, K::List),
        Number(key::MaxFiles, kInt),
        Number(key::MaxFields, kInt),
        Of(key::AllowOrigin, K::List),
        Of(key::VirusScan, K::Text),
        Switch(key::VirusScanWait, kUnlessNo),
        Number(key::VirusScanTimeout, kFromOne),
        Switch(key::SendMail, kUnlessNo),
        Of(key::MailHost, K::Text),
        Number(key::MailPort, kInt),
        Of(key::MailTo, K::Text),
        Of(key::MailFrom, K::Text),
        Of(key::MailSubject, K::Text),
        Of(key::MailFile, K::Path),
        Switch(key::MailUUAttFile, kUnlessNo),
        Switch(key::MailUUAttType, SwitchRule{"standard", "base64", false, false}),
        Of(key::MailSecurity, K::Text),
        Of(key::MailUser, K::Text),
        Of(key::MailPassword, K::Secret),
        Of(key::MailCAFile, K::Path),
        Of(key::Ok, K::Url),
        Of(key::Error, K::Url),
        Of(key::Violation, K::Url),
        Of(key::SignKey, K::Secret),
        Of(key::WebhookUrl, K::Url),
        Of(key::WebhookSecret, K::Secret),
        Number(key::WebhookRetryFor, kWide),
        Number(key::WebhookTimeout, kWideFromOne),
        Of(key::WebhookOutbox, K::Path),
        Number(key::WebhookMaxPending, kWide),
        Of(key::AuthorizeUrl, K::Url),
        Of(key::AuthorizeSecret, K::Secret),
        Number(key::AuthorizeTimeout, kWideFromOne),
        Of(key::AuthorizeHeaders, K::List),
        Switch(key::AuthorizeFailOpen, kOnlyYes),
        Switch(key::ResumableEnable, kOnlyYes),
        Number(key::ResumableExpiry, kWideFromZero),
        Number(key::ResumableMaxChunk, kWideFromZero),
        Of(key::ResumableStoreDir, K::Path),
        Of(key::ResumableAllowOrigin, K::List),
        Number(key::ResumableMaxPerClient, kWideFromZero),
        Number(key::ResumableMaxUnfinished, kWideFromZero),
        Number(key::Counter, kInt),
    };
    return rows;
}

// Reads each key of the entries by its row.
class Reader {
public:
    explicit Reader(const platform::ProfileEntries& entries) : entries_(entries) {}

    std::string Text(const ConfigKey& k) const {
        return platform::LookUpProfileEntry(entries_, k.section, k.name, k.defaultValue, k.width);
    }
    bool On(const ConfigKey& k) const { return SwitchOn(RowOf(k)->switchRule, Text(k)); }
    int64_t Held(const ConfigKey& k) const { return NumberHeld(RowOf(k)->numberRule, Text(k)); }
    std::vector<std::string> List(const ConfigKey& k) const { return ListEntries(Text(k)); }
    TypeList Types(const ConfigKey& k, const char* off) const {
        TypeList list;
        list.text = Text(k);
        list.off = IEquals(list.text, off);
        if (list.off) list.text.clear();
        return list;
    }

private:
    const platform::ProfileEntries& entries_;
};

std::string WithoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

std::span<const PolicyRow> PolicyRows() { return Rows(); }

const PolicyRow* RowOf(const ConfigKey& k) {
    for (const PolicyRow& row : Rows())
        if (row.key == &k) return &row;
    return nullptr;
}

bool SwitchOn(const SwitchRule& rule, std::string_view value) {
    auto is = [&](const char* word) { return rule.exact ? value == word : IEquals(value, word); };
    return rule.onUnlessOff ? !is(rule.off) : is(rule.on);
}

int64_t NumberRead(const NumberRule& rule, std::string_view value) {
    return rule.wide ? LeadingInt64(value) : int64_t(LeadingInt(value));
}

int64_t NumberHeld(const NumberRule& rule, std::string_view value) {
    const int64_t read = NumberRead(rule, value);
    switch (rule.floor) {
        case NumberFloor::None: return read;
        case NumberFloor::AtLeastZero: return std::max<int64_t>(read, 0);
        case NumberFloor::AtLeastOne: return std::max<int64_t>(read, 1);
    }
    return read;
}

std::vector<std::string> ListEntries(std::string_view list) {
    std::vector<std::string> out;
    ForEachListEntry(list, [&](std::string_view entry) { out.emplace_back(entry); });
    return out;
}

std::vector<std::string> TypeListWords(std::string_view list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = list.find_first_of(" \t,;", start);
        out.emplace_back(list.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::optional<int64_t> Policy::LargestLength() const {
    if (maxsize == 0) return std::nullopt;
    return maxsize > 0 ? int64_t(maxsize) - 1 : 0;
}

std::string Policy::WebhookOutboxFolder() const {
    std::string dir = webhookOutbox;
    if (dir.empty()) {
        dir = platform::StateDirectory();
        if (dir.empty()) return dir;
        dir += qxkit::kDefaultOutboxFolder;
    }
    return WithoutTrailingSlashes(std::move(dir));
}

Policy ParsePolicy(const platform::ProfileEntries& entries) {
    const Reader r(entries);
    Policy p;
    p.targetDir = r.Text(key::TargetDir);
    p.dumpPage = r.On(key::EnableDump);
    p.tempFilename = r.Text(key::TempFilename);
    p.generatedDumpName = IEquals(p.tempFilename, key::kGeneratedDumpName);
    p.prefix = r.Text(key::Prefix);
    p.prefixFiles = r.On(key::PrefixFiles);
    p.createSubDir = r.On(key::CreateSubDir);
    p.logFile = r.Text(key::LogFile);
    p.traceFile = r.Text(key::TraceFile);
    p.tracing = TraceOn(p.traceFile);
    p.jsonLogFile = r.Text(key::JsonLogFile);
    if (!JsonLogOn(p.jsonLogFile)) p.jsonLogFile.clear();
    p.docRoot = r.Text(key::QuaxelDocRoot);
    p.urlRoot = r.Text(key::QuaxelUrlRoot);

    p.uploadStatus = r.Text(key::UploadStatus);
    p.progressPage = r.On(key::UploadStatus);
    p.pageBgcolor = r.Text(key::PageBgcolor);
    p.pageTitle = r.Text(key::PageTitle);
    p.pageRefreshRate = r.Text(key::PageRefreshRate);
    p.pageHeaderText = r.Text(key::PageHeaderText);
    p.pageBottomText = r.Text(key::PageBottomText);
    p.tableBorder = r.Text(key::TableBorder);
    p.tableCaption = r.Text(key::TableCaption);
    p.tablePercentCaption = r.Text(key::TablePercentCaption);
    p.tableReceiveCaption = r.Text(key::TableReceiveCaption);

    p.maxsize = int32_t(r.Held(key::Maxsize));
    p.freeSpace = r.Held(key::FreeSpace);
    p.rejectExt = r.Types(key::RejectExt, "none");
    p.acceptExt = r.Types(key::AcceptExt, "all");
    p.maxFiles = int32_t(r.Held(key::MaxFiles));
    p.maxFields = int32_t(r.Held(key::MaxFields));
    p.sharedAllowOrigin = r.List(key::AllowOrigin);
    p.olderAllowOrigin = r.List(key::ResumableAllowOrigin);
    p.allowOrigin = p.sharedAllowOrigin.empty() ? p.olderAllowOrigin : p.sharedAllowOrigin;
    p.virusScan = r.Text(key::VirusScan);
    p.virusScanWait = r.On(key::VirusScanWait);
    p.virusScanTimeout = std::chrono::seconds(r.Held(key::VirusScanTimeout));
    p.sendMail = r.On(key::SendMail);
    p.mailHost = r.Text(key::MailHost);
    const int64_t port = r.Held(key::MailPort);
    p.mailPort = port > 0 && port <= 65535 ? uint16_t(port) : 0;
    p.mailTo = r.Text(key::MailTo);
    p.mailFrom = r.Text(key::MailFrom);
    p.mailSubject = r.Text(key::MailSubject);
    p.mailFile = r.Text(key::MailFile);
    p.mailAttach = r.On(key::MailUUAttFile);
    p.mailUuencode = r.On(key::MailUUAttType);
    const std::string security = r.Text(key::MailSecurity);
    p.mailSecurity = IEquals(security, "starttls") ? MailSecurity::StartTls
                     : IEquals(security, "tls")    ? MailSecurity::Tls
                                                   : MailSecurity::None;
    p.mailSecurityUnknown = p.mailSecurity == MailSecurity::None && !IEquals(security, "none");
    p.mailUser = r.Text(key::MailUser);
    p.mailPassword = r.Text(key::MailPassword);
    p.mailCAFile = r.Text(key::MailCAFile);

    p.ok = r.Text(key::Ok);
    p.error = r.Text(key::Error);
    p.violation = r.Text(key::Violation);
    p.signKey = r.Text(key::SignKey);

    p.webhookUrl = r.Text(key::WebhookUrl);
    p.webhookSecret = r.Text(key::WebhookSecret);
    p.webhookRetryFor = r.Held(key::WebhookRetryFor);
    p.webhookTimeout = std::chrono::seconds(r.Held(key::WebhookTimeout));
    p.webhookOutbox = r.Text(key::WebhookOutbox);
    p.webhookMaxPending = r.Held(key::WebhookMaxPending);

    p.authorizeUrl = r.Text(key::AuthorizeUrl);
    p.authorizeSecret = r.Text(key::AuthorizeSecret);
    p.authorizeTimeout = std::chrono::seconds(r.Held(key::AuthorizeTimeout));
    p.authorizeHeaders = r.List(key::AuthorizeHeaders);
    p.authorizeFailOpen = r.On(key::AuthorizeFailOpen);

    p.resumable = r.On(key::ResumableEnable);
    p.resumableExpiry = std::chrono::seconds(r.Held(key::ResumableExpiry));
    p.resumableMaxChunk = uint64_t(r.Held(key::ResumableMaxChunk));
    p.resumableStoreDir = r.Text(key::ResumableStoreDir);
    // The TargetDir setting, not a request's sub-directory.
    if (p.resumableStoreDir.empty()) p.resumableStoreDir = p.targetDir + "/.resumable";
    p.resumableStoreDir = WithoutTrailingSlashes(p.resumableStoreDir);
    p.resumableMaxPerClient = r.Held(key::ResumableMaxPerClient);
    p.resumableMaxUnfinished = r.Held(key::ResumableMaxUnfinished);

    p.counter = int32_t(r.Held(key::Counter));
    return p;
}


Policy ReadPolicy(const std::string& path) {
    return ParsePolicy(platform::ParseProfileEntries(platform::ReadWholeFile(path).value_or("")));
}

namespace {

const std::shared_ptr<const void>& Derived(const platform::ProfileVersion& version) {
    return version.derived.Get([&] {
        return std::static_pointer_cast<const void>(std::make_shared<const Policy>(ParsePolicy(version.entries)));
    });
}

}  // namespace

std::shared_ptr<const Policy> PolicyOf(const std::shared_ptr<const platform::ProfileVersion>& version) {
    return std::static_pointer_cast<const Policy>(Derived(*version));
}

std::shared_ptr<const Policy> CurrentPolicy(const std::string& path) {
    return PolicyOf(platform::LookAtProfile(path));
}

const Policy& PolicyOf(const Settings& settings) {
    // Held by the version, which the request's snapshot holds.
    return *static_cast<const Policy*>(Derived(*settings.profile.Version(settings.ConfigurationPath)).get());
}

}  // namespace qxl
