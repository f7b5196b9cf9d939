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

// Exclusive creation, so that two uploads racing for one name never share or
// overwrite a file; made in the directive's sub-directory through its held
// handle, so that a link put in that directory's place leads nowhere.
platform::OpenedFile CreateStoredFile(const Request& req, const std::string& path) {
    // A cut name would be another file than the one the extension lists
    // judged; control bytes (CR, LF, ESC, ...) would reach log lines,
    // headers and the terminals of whoever lists the directory.
    if (path.size() >= width::kLocalFilename || HasControlByte(path))
        return {platform::Fd(), std::make_error_code(std::errc::invalid_argument)};
    return platform::CreateExclusiveIn(req.subDirectory, path, kLocalFileMode);
}

}  // namespace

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

    platform::OpenedFile created = CreateStoredFile(req, path);
    local.file = std::move(created.fd);
    if (created.error == std::errc::file_exists) {
        req.Trace("Local file already exists!");
        local.result = IntakeResult::FileExists;
        return local;
    }
    req.Trace("Local file to create is: %s", req.info.LocalFilename);
    req.Trace("Openning the associated local file...");
    if (!local.file) {
        req.Trace("Unable to open the associated local file...");
        local.result = IntakeResult::CannotCreate;
        return local;
    }
    req.unfinishedLocalFile = path;
    return local;
}

void RemoveUnfinishedLocalFile(Request& req) {
    if (req.unfinishedLocalFile.empty()) return;
    // Best effort: the answer has gone out either way, and a file that will
    // not go is at worst what it was before.
    (void)platform::RemoveFile(req.unfinishedLocalFile);
    // The part no longer names a stored file.
    for (UploadedFile& file : req.parts.files)
        if (file.storedPath == req.unfinishedLocalFile) file.storedPath.clear();
    req.unfinishedLocalFile.clear();
}

}  // namespace qxl
