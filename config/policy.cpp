// SPDX-License-Identifier: Apache-2.0
#include "config/policy.h"

#include <algorithm>

#include "common/text.h"
#include "config/config_keys.h"
#include "kit/webhook_outbox.h"
#include "log/json_log.h"
#include "log/request_log.h"
#include "platform/profile_cache.h"
#include "platform/system.h"

namespace qxl {
namespace {

// Reads each key of the entries by its rule.
class Reader {
public:
    // Keeps a reference to the entries, not a copy, so they must outlive the reader. ParsePolicy's
    // reader is a local that ends before its argument does.
    explicit Reader(const platform::ProfileEntries& entries) : entries_(entries) {}

    // Passes the key's own default and width to the lookup, so callers name just the key. The
    // typed readings below all start from this text.
    std::string Text(const ConfigKey& k) const {
        return platform::LookUpProfileEntry(entries_, k.section, k.name, k.defaultValue, k.width);
    }
    bool On(const ConfigKey& k) const { return SwitchOn(k.rule.switchRule, Text(k)); }
    int64_t Held(const ConfigKey& k) const { return NumberHeld(k.rule.numberRule, Text(k)); }
    // The text is a temporary that ends with this statement. ListEntries copies each entry into
    // its own string, so the result does not point into it.
    std::vector<std::string> List(const ConfigKey& k) const { return ListEntries(Text(k)); }
    // Off means that the whole text is the off word: "none,exe" is still a list. An empty text is
    // not the off word either, so it gives a list that is on but names no types.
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

// Stops at one character so that the root stays a path: "/srv/up//" gives "/srv/up", "//" gives
// "/", and an empty text stays empty.
std::string WithoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

bool SwitchOn(const SwitchRule& rule, std::string_view value) {
    auto is = [&](const char* word) { return rule.exact ? value == word : IEquals(value, word); };
    // The two kinds of switch part on a word that is neither on nor off: the first takes it as on,
    // the second as off.
    return rule.onUnlessOff ? !is(rule.off) : is(rule.on);
}

int64_t NumberRead(const NumberRule& rule, std::string_view value) {
    return rule.wide ? LeadingInt64(value) : int64_t(LeadingInt(value));
}

// Raises a number that lies below the key's floor and leaves the rest as read: -5 gives -5 without
// a floor, 0 with AtLeastZero and 1 with AtLeastOne.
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

// Each separator ends one word, so two in a row give an empty word, unlike in ListEntries: "exe,
// com" gives "exe", "" and "com". A separator at the very end adds nothing, and an empty list has
// no words.
std::vector<std::string> TypeListWords(std::string_view list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = list.find_first_of(" \t,;", start);
        // Without a further separator, npos as the count takes the rest of the list.
        out.emplace_back(list.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// A Maxsize of 1000 gives 999. A Maxsize of 1 gives 0, just as a negative one does, so the result
// alone does not tell these two apart.
std::optional<int64_t> Policy::LargestLength() const {
    if (maxsize == 0) return std::nullopt;
    return maxsize > 0 ? int64_t(maxsize) - 1 : 0;
}

std::string Policy::WebhookOutboxFolder() const {
    std::string dir = webhookOutbox;
    if (dir.empty()) {
        dir = platform::StateDirectory();
        // Returns before the default folder is appended; otherwise that name would stand alone as
        // a path with no state folder in front.
        if (dir.empty()) return dir;
        dir += qxkit::kDefaultOutboxFolder;
    }
    return WithoutTrailingSlashes(std::move(dir));
}

// Most fields stand alone, but some are derived from fields set just before them
// (generatedDumpName, tracing, allowOrigin, resumableStoreDir), so those lines must keep their
// order.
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
    // A log that is off is stored as an empty name, so that readers can test for emptiness and
    // need not know the off word.
    if (!JsonLogOn(p.jsonLogFile)) p.jsonLogFile.clear();
    p.docRoot = r.Text(key::QuaxelDocRoot);
    p.urlRoot = r.Text(key::QuaxelUrlRoot);

    p.uploadStatus = r.Text(key::UploadStatus);
    // The same key is read twice: as text for the page above, and here as the switch of the
    // feature.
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
    // Tests the raw text, not the parsed list: an AllowOrigin of just "," counts as set, gives no
    // origins and does not fall back to the older key.
    p.sharedOriginsSet = !r.Text(key::AllowOrigin).empty();
    p.allowOrigin = r.List(p.sharedOriginsSet ? key::AllowOrigin : key::ResumableAllowOrigin);
    p.virusScan = r.Text(key::VirusScan);
    p.virusScanWait = r.On(key::VirusScanWait);
    p.virusScanTimeout = std::chrono::seconds(r.Held(key::VirusScanTimeout));
    p.sendMail = r.On(key::SendMail);
    p.mailHost = r.Text(key::MailHost);
    const int64_t port = r.Held(key::MailPort);
    // The range is checked before the cast, which would wrap: 65561 would become port 25 instead
    // of 0.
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
    // Tells a written "none" from a word that fell through to None: "ssl" gives None with this
    // flag set, and so does an empty text.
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
    // The cast would turn a negative number into a huge limit, so this relies on the key's floor
    // to keep it at 0 or above.
    p.resumableMaxChunk = uint64_t(r.Held(key::ResumableMaxChunk));
    p.resumableStoreDir = r.Text(key::ResumableStoreDir);
    // The TargetDir setting, not a request's sub-directory.
    if (p.resumableStoreDir.empty()) p.resumableStoreDir = p.targetDir + "/.resumable";
    // Comes after the default is filled in, so a configured folder and a derived one are trimmed
    // alike. Slashes inside the path stay.
    p.resumableStoreDir = WithoutTrailingSlashes(p.resumableStoreDir);
    p.resumableMaxPerClient = r.Held(key::ResumableMaxPerClient);
    p.resumableMaxUnfinished = r.Held(key::ResumableMaxUnfinished);

    // Any other Kind leaves the bucket target off without a flag for an unknown word; the bucket's
    // settings are read all the same.
    p.storageS3 = IEquals(r.Text(key::StorageKind), "s3");
    p.storageEndpoint = r.Text(key::StorageEndpoint);
    p.storageRegion = r.Text(key::StorageRegion);
    p.storageBucket = r.Text(key::StorageBucket);
    p.storagePrefix = r.Text(key::StoragePrefix);
    p.storagePathStyle = r.On(key::StoragePathStyle);
    p.storageAccessKeyFile = r.Text(key::StorageAccessKeyFile);
    p.storageSecretKeyFile = r.Text(key::StorageSecretKeyFile);
    p.storagePartSize = r.Held(key::StoragePartSize);
    p.storageParallel = r.Held(key::StorageParallel);
    p.storageTimeout = r.Held(key::StorageTimeout);
    p.storageSweepAfter = r.Held(key::StorageSweepAfter);

    p.counter = int32_t(r.Held(key::Counter));
    return p;
}


namespace {

// The version keeps the policy as a pointer to const void, so its own type need not know Policy.
// Both PolicyOf overloads cast it back to const Policy, so the type made here and those casts must
// change together. The returned reference is valid no longer than the version.
const std::shared_ptr<const void>& Derived(const platform::ProfileVersion& version) {
    return version.derived.Get([&] {
        return std::static_pointer_cast<const void>(std::make_shared<const Policy>(ParsePolicy(version.entries)));
    });
}

}  // namespace

// The result shares ownership of the policy itself, so it may outlive the version. The version
// must not be null, as it is dereferenced here.
std::shared_ptr<const Policy> PolicyOf(const std::shared_ptr<const platform::ProfileVersion>& version) {
    return std::static_pointer_cast<const Policy>(Derived(*version));
}

// Not tied to a request: two calls around an edit of the file can give different policies. Code
// that serves a request takes the overload with Settings instead.
std::shared_ptr<const Policy> CurrentPolicy(const std::string& path) {
    return PolicyOf(platform::LookAtProfile(path));
}

// ConfigurationPath must be set before the first call, which picks the version. The reference must
// not be kept beyond the settings.
const Policy& PolicyOf(const Settings& settings) {
    // Held by the version, which the request's snapshot holds.
    return *static_cast<const Policy*>(Derived(*settings.profile.Version(settings.ConfigurationPath)).get());
}

}  // namespace qxl
