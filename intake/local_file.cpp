// SPDX-License-Identifier: Apache-2.0
#include "intake/local_file.h"

#include "common/text.h"
#include "common/widths.h"
#include "intake/counter.h"
#include "intake/extension_lists.h"
#include "intake/object_target.h"
#include "platform/block_copy.h"
#include "platform/directory.h"

namespace qxl {
namespace {

std::string LocalPath(const Request& req, int number) {
    const UploadInfo& info = req.info;
    if (!req.policy().prefixFiles)
        return Format("%s/%s", info.TargetDirectory.c_str(), info.RemoteFilename.c_str());
    return Format("%s/%s%d-%s", info.TargetDirectory.c_str(), req.policy().prefix.c_str(), number,
                  info.RemoteFilename.c_str());
}

constexpr unsigned kLocalFileMode = 0666;

// With tracing on, a taken name is looked for before the file is made, so
// that the trace names it before any step that makes a file; without, the naming step (which
// never replaces) tells, and a part that fails before it is asked then
// (NameTakenAnswer), with the same answers either way.
bool LooksForTakenNameFirst(const Request& req) { return req.Tracing(); }

// A cut name would be another file than the one the extension lists judged;
// control bytes (CR, LF, ESC, ...) would reach log lines, headers and the
// terminals of whoever lists the directory; a name that ends in the
// separator (the client's name was all directory) names no file.
// A bucket's object name must fit as well: it is what LocalFilename shows.
bool Creatable(const Request& req, const std::string& path) {
    if (ToBucket(req) && BucketNameFor(req, path).size() >= width::kLocalFilename) return false;
    return path.size() < width::kLocalFilename && !HasControlByte(path) && !path.ends_with('/');
}

// Whether the name the file is to take is taken now: a file of that name,
// or in a bucket an object of its key.
bool NameTaken(const Request& req, const std::string& path) {
    return ToBucket(req) ? ObjectNameTaken(req) : platform::FileExists(path);
}

// The number, the name and the extension lists: the steps every placement
// begins with. fullPath is the name before it is cut to LocalFilename's width.
IntakeResult NameAndJudge(Request& req, std::string& fullPath) {
    req.Trace("Internal counter incrementation...");
    int number = NextCounterValue(req.settings);
    req.Trace("Internal counter now set to: %s", std::to_string(number));

    fullPath = LocalPath(req, number);
    // In a bucket the file is written at its local name, never given it:
    // the name shown is the object's.
    req.info.LocalFilename =
        CutToWidth(ToBucket(req) ? BucketNameFor(req, fullPath) : fullPath, width::kLocalFilename);

    req.Trace("Do we got to reject the file base on the extension?");
    if (ExtensionRejected(req, req.info.RemoteFilename)) {
        req.Trace("Extension rejected!");
        return IntakeResult::ExtensionRefused;
    }
    req.Trace("Extension Accepted!");
    req.Trace("Do we accept the file base on the extension?");
    if (!ExtensionAccepted(req, req.info.RemoteFilename)) {
        req.Trace("Extension rejected!");
        return IntakeResult::ExtensionRefused;
    }
    req.Trace("Extension Accepted!");
    return IntakeResult::Stored;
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
namespace {

// CreateLocalFile, with the file made already when `written` is given.
LocalFile MakeLocalFile(Request& req, platform::Fd* written) {
    LocalFile local;
    std::string path;
    local.result = NameAndJudge(req, path);
    if (local.result != IntakeResult::Stored) return local;

    const bool creatable = Creatable(req, path);
    if (creatable && LooksForTakenNameFirst(req) && NameTaken(req, path)) {
        req.Trace("Local file already exists!");
        local.result = IntakeResult::FileExists;
        return local;
    }
    req.Trace("Local file to create is: %s", req.info.LocalFilename);
    req.Trace("Openning the associated local file...");
    // Made in the directive's sub-directory through its held handle, so
    // that a link put in that directory's place leads nowhere.
    if (creatable && written == nullptr) local.file = PendingFile(path, kLocalFileMode, &req.subDirectory);
    if (creatable && written != nullptr && *written)
        local.file = PendingFile(path, kLocalFileMode, &req.subDirectory, std::move(*written));
    if (!local.file) {
        req.Trace("Unable to open the associated local file...");
        local.result = creatable ? NameTakenAnswer(req, IntakeResult::CannotCreate)
                                 : IntakeResult::CannotCreate;
    }
    return local;
}

}  // namespace

LocalFile CreateLocalFile(Request& req) { return MakeLocalFile(req, nullptr); }

LocalFile AdoptLocalFile(Request& req, platform::Fd written) { return MakeLocalFile(req, &written); }

IntakeResult NameTakenAnswer(const Request& req, IntakeResult failure) {
    if (LooksForTakenNameFirst(req) || failure == IntakeResult::FileExists) return failure;
    return NameTaken(req, req.info.LocalFilename) ? IntakeResult::FileExists : failure;
}

IntakeResult StoreLocalFile(Request& req, LocalFile& local, const std::string& sha256Hex,
                            StreamedUpload* streamed) {
    if (local.file.Finish()) {
        local.file.Discard();
        return NameTakenAnswer(req, IntakeResult::ShortWrite);
    }
    if (ToBucket(req)) {
        const IntakeResult placed = PlaceInBucket(req, local.file.FinalPath(),
                                                  local.file.TemporaryPath(), sha256Hex, streamed);
        // Stored: the spool file is the request's local copy now.
        if (placed == IntakeResult::Stored) (void)local.file.Release();
        local.file.Discard();
        return placed;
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

IntakeResult HoldLocalFile(Request& req, LocalFile& local) {
    // A name taken already ends the parse here, as naming the file would,
    // rather than after a scan for nothing; a race is still told by the
    // naming.
    if (NameTaken(req, req.info.LocalFilename)) {
        local.file.Discard();
        req.Trace("Local file already exists!");
        return IntakeResult::FileExists;
    }
    if (!local.file.Hold()) return IntakeResult::Stored;
    local.file.Discard();
    return NameTakenAnswer(req, IntakeResult::ShortWrite);
}

std::string KeyKnownAtStart(const Request& req, const std::string& remoteName) {
    // A numbered name is given only once the body is in; a name the lists
    // refuse or that cannot be made is never stored.
    if (!ToBucket(req) || !req.store.problem.empty() || req.policy().prefixFiles) return {};
    if (!ExtensionAllowed(req, remoteName)) return {};
    const std::string path = Format("%s/%s", req.info.TargetDirectory.c_str(), remoteName.c_str());
    if (!Creatable(req, path)) return {};
    return ObjectKey(req.store, req.policy().targetDir, path);
}

bool LocalNameFits(const Request& req) {
    // The counter only grows, so the number given later has at least the
    // digits of this one.
    const int32_t next = int32_t(uint32_t(req.policy().counter) + 1u);
    return Creatable(req, LocalPath(req, next));
}

IntakeResult NameLocalFile(Request& req) {
    std::string fullPath;
    return NameAndJudge(req, fullPath);
}

namespace {

// The copy for a target on another volume than the complete file: written
// as a part's file is (whole under a spool name beside its final one), then
// named the same way.
IntakeResult CopyIntoPlace(Request& req, const std::string& from, const std::string& to) {
    platform::OpenedFile source = platform::OpenForReading(from);
    if (!source.fd) return IntakeResult::CannotCreate;
    LocalFile local;
    local.file = PendingFile(to, kLocalFileMode, &req.subDirectory);
    if (!local.file) return IntakeResult::CannotCreate;
    const platform::BlockCopy copy =
        platform::CopyBlocks(source.fd.Get(), 0, UINT64_MAX, local.file.Get());
    if (!copy.ok()) return IntakeResult::ShortWrite;
    const IntakeResult stored = StoreLocalFile(req, local);
    if (stored == IntakeResult::Stored) (void)platform::RemoveFile(from);
    return stored;
}

}  // namespace

IntakeResult PlaceCompleteFile(Request& req, const std::string& completePath) {
    std::string path;
    if (IntakeResult judged = JudgeCompleteFile(req, path); judged != IntakeResult::Stored)
        return judged;
    return MoveCompleteFile(req, completePath, path);
}

IntakeResult JudgeCompleteFile(Request& req, std::string& finalPath) {
    if (IntakeResult named = NameAndJudge(req, finalPath); named != IntakeResult::Stored) return named;
    if (!Creatable(req, finalPath)) {
        req.Trace("Unable to open the associated local file...");
        return IntakeResult::CannotCreate;
    }
    req.Trace("Local file to create is: %s", req.info.LocalFilename);
    return IntakeResult::Stored;
}

IntakeResult MoveCompleteFile(Request& req, const std::string& completePath, const std::string& path) {
    // Its copy stays where it is until the request ends.
    if (ToBucket(req)) return PlaceInBucket(req, path, completePath, req.info.FileSha256);
    const std::error_code moved =
        platform::RenameNoReplaceInto(completePath, req.subDirectory, path);
    if (moved == std::errc::cross_device_link) return CopyIntoPlace(req, completePath, path);
    if (moved == std::errc::file_exists) {
        req.Trace("Local file already exists!");
        return IntakeResult::FileExists;
    }
    if (moved) {
        req.Trace("Unable to open the associated local file...");
        return IntakeResult::CannotCreate;
    }
    return IntakeResult::Stored;
}

}  // namespace qxl
