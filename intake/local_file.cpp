#include "intake/local_file.h"

#include <fcntl.h>

#include <cerrno>

#include "common/text.h"
#include "common/widths.h"
#include "core/config_keys.h"
#include "intake/counter.h"
#include "intake/extension_lists.h"
#include "platform/syscall.h"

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

// Existence test and creation in one step, so that two uploads racing for
// one name never share or overwrite a file. Returns the descriptor or -1 with
// the errno of the attempt.
int CreateExclusively(const std::string& path, int& error) {
    // A cut name would be another file than the one the extension lists
    // judged; CR and LF would end up in log lines and headers.
    if (path.size() >= width::kLocalFilename || path.find_first_of("\r\n") != std::string::npos) {
        error = EINVAL;
        return -1;
    }
    int fd = platform::SysOpen(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    error = fd < 0 ? errno : 0;
    return fd;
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
        local.result = intake::kExtensionRefused;
        return local;
    }
    req.Trace("Extension Accepted!");
    req.Trace("Do we accept the file base on the extension?");
    if (!ExtensionAccepted(req, req.info.RemoteFilename)) {
        req.Trace("Extension rejected!");
        local.result = intake::kExtensionRefused;
        return local;
    }
    req.Trace("Extension Accepted!");

    int error = 0;
    local.file = platform::Fd(CreateExclusively(path, error));
    if (error == EEXIST) {
        req.Trace("Local file already exists!");
        local.result = intake::kFileExists;
        return local;
    }
    req.Trace("Local file to create is: %s", req.info.LocalFilename);
    req.Trace("Openning the associated local file...");
    if (!local.file) {
        req.Trace("Unable to open the associated local file...");
        local.result = intake::kCannotCreate;
        return local;
    }
    req.createdLocalFile = path;
    return local;
}

}  // namespace qxl
