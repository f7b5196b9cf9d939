#include "intake/local_file.h"

#include "common/text.h"
#include "common/widths.h"
#include "config/config_keys.h"
#include "intake/counter.h"
#include "intake/extension_lists.h"
#include "platform/directory.h"

namespace qxl {
namespace {

std::string LocalPath(const Request& req, int number) {
    const UploadInfo& info = req.info;
    std::string prefixFiles = req.Read(key::PrefixFiles);
    if (IEquals(prefixFiles, "no"))
        return Format("%s/%s", info.TargetDirectory.c_str(), info.RemoteFilename.c_str());
    std::string prefix = req.Read(key::Prefix);
    return Format("%s/%s%d-%s", info.TargetDirectory.c_str(), prefix.c_str(), number,
                  info.RemoteFilename.c_str());
}

constexpr unsigned kLocalFileMode = 0666;

// With tracing on, a taken name is looked for before the file is made, so
// that the trace reads as it always has; without, the naming step (which
// never replaces) tells, and a part that fails before it is asked then
// (NameTakenAnswer), with the same answers either way.
bool LooksForTakenNameFirst(const Request& req) { return !IEquals(req.settings.TraceFile, "none"); }

// A cut name would be another file than the one the extension lists judged;
// control bytes (CR, LF, ESC, ...) would reach log lines, headers and the
// terminals of whoever lists the directory; a name that ends in the
// separator (the client's name was all directory) names no file.
bool Creatable(const std::string& path) {
    return path.size() < width::kLocalFilename && !HasControlByte(path) && !path.ends_with('/');
}

}  // namespace

// When "exists" is decided. A stored name must appear only once its bytes
// are complete, so the file is written under a spool name and takes its own
// name at the end (StoreLocalFile), in one step that never replaces
// anything: that step tells two uploads racing for one name apart, exactly
// one stored, the other FileExists. Holding the name from the start (an
// empty file under it, say) would refuse the loser sooner, but a crash would
// leave that file looking finished and refusing every retry. Deciding at the
// end moves the race only by the time of the local copy, since the body is
// spooled whole before any part is placed. A name that is taken already is
// still refused here, before a byte is copied: the same codes and trace as
// ever, and no copy for nothing.
LocalFile CreateLocalFile(Request& req) {
    req.Trace("Internal counter incrementation...");
    int number = NextCounterValue(req.settings);
    req.Trace("Internal counter now set to: %s", std::to_string(number));

    std::string path = LocalPath(req, number);
    req.info.LocalFilename = CutToWidth(path, width::kLocalFilename);

    LocalFile local;
    req.Trace("Do we got to reject the file base on the extension?");
    if (ExtensionRejected(req, req.info.RemoteFilename)) {
        req.Trace("Extension rejected!");
        local.result = IntakeResult::ExtensionRefused;
        return local;
    }
    req.Trace("Extension Accepted!");
    req.Trace("Do we accept the file base on the extension?");
    if (!ExtensionAccepted(req, req.info.RemoteFilename)) {
        req.Trace("Extension rejected!");
        local.result = IntakeResult::ExtensionRefused;
        return local;
    }
    req.Trace("Extension Accepted!");

    const bool creatable = Creatable(path);
    if (creatable && LooksForTakenNameFirst(req) && platform::FileExists(path)) {
        req.Trace("Local file already exists!");
        local.result = IntakeResult::FileExists;
        return local;
    }
    req.Trace("Local file to create is: %s", req.info.LocalFilename);
    req.Trace("Openning the associated local file...");
    // Made in the directive's sub-directory through its held handle, so
    // that a link put in that directory's place leads nowhere.
    if (creatable) local.file = PendingFile(path, kLocalFileMode, &req.subDirectory);
    if (!local.file) {
        req.Trace("Unable to open the associated local file...");
        local.result = creatable ? NameTakenAnswer(req, IntakeResult::CannotCreate)
                                 : IntakeResult::CannotCreate;
    }
    return local;
}

IntakeResult NameTakenAnswer(const Request& req, IntakeResult failure) {
    if (LooksForTakenNameFirst(req) || failure == IntakeResult::FileExists) return failure;
    return platform::FileExists(req.info.LocalFilename) ? IntakeResult::FileExists : failure;
}

IntakeResult StoreLocalFile(Request& req, LocalFile& local) {
    if (local.file.Finish()) {
        local.file.Discard();
        return NameTakenAnswer(req, IntakeResult::ShortWrite);
    }
    const std::error_code error = local.file.Commit();
    if (!error) return IntakeResult::Stored;
    local.file.Discard();
    if (error == std::errc::file_exists) {
        req.Trace("Local file already exists!");
        return IntakeResult::FileExists;
    }
    req.Trace("Unable to open the associated local file...");
    return NameTakenAnswer(req, IntakeResult::CannotCreate);
}

}  // namespace qxl
