#include "intake/spool.h"

#include <fcntl.h>

#include <cerrno>
#include <new>
#include <random>
#include <vector>

#include "common/text.h"
#include "common/widths.h"
#include "core/config_keys.h"
#include "outcome/redirect.h"
#include "pages/error_page.h"
#include "pages/status_page.h"
#include "platform/syscall.h"
#include "platform/system.h"

namespace qxl {
namespace {

constexpr unsigned kFirstProgressPauseMs = 3000;
constexpr int kCreateFlags = O_RDWR | O_CREAT | O_EXCL;
constexpr mode_t kDumpMode = 0600;

std::string DumpPathIn(const std::string& dir, const std::string& name) {
    return CutToWidth(dir + "/" + name, width::kDumpPath);
}

// Names and creates the dump file. A fixed name is created exclusively so
// that two uploads never share one dump file; when it is taken the upload
// falls back to a generated name. Returns the errno of a failed creation.
int CreateDumpFile(Request& req, platform::Fd& file) {
    const std::string& dir = req.info.TargetDirectory;
    const char* traceFormat = "Dump file is: %s (HARDCODED)";
    std::string path;
    if (std::string named = DumpPathIn(dir, req.dumpName);
        !req.dumpName.empty() && !platform::FileExists(named)) {
        path = std::move(named);
    } else {
        req.dumpName = req.Read(key::TempFilename);
        if (!IEquals(req.dumpName, key::kGeneratedDumpName)) path = DumpPathIn(dir, req.dumpName);
    }
    int error = 0;
    if (!path.empty()) {
        file = platform::Fd(platform::SysOpen(path.c_str(), kCreateFlags, kDumpMode));
        if (!file) {
            error = errno;
            if (error == EEXIST) path.clear();  // in use by another upload
        }
    }
    if (path.empty()) {
        traceFormat = "Dump file is: %s (GENERATED)";
        path = CreateGeneratedDumpFile(dir, file);
        error = file ? 0 : errno;
    }
    req.dumpPath = file ? path : std::string();
    req.Trace(traceFormat, path);
    return error;
}

void Fail(Request& req, const char* code, const char* message) {
    req.Log(req.info.UploadId, kUnknown, code, message);
    ErrorRedirect(req, req.errorUrl, code);
}

}  // namespace

std::string CreateGeneratedDumpFile(const std::string& dir, platform::Fd& file) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = DumpPathIn(dir, Format("~qxl%08x.tmp", rd()));
        file = platform::Fd(platform::SysOpen(path.c_str(), kCreateFlags, kDumpMode));
        if (file) return path;
        if (errno != EEXIST) return {};
    }
    errno = EEXIST;
    return {};
}

bool SpoolBody(Request& req, platform::Fd& dump) {
    EXTENSION_CONTROL_BLOCK* ecb = req.ecb;
    req.errorUrl = req.Read(key::Error);
    req.Trace("Building upload dump file...");
    req.dumpPath.clear();

    platform::Fd out;
    if (int error = CreateDumpFile(req, out); !out) {
        req.Trace("Cannot open data file");
        req.Log(req.info.UploadId, kUnknown, "900", "Cannot open data file");
        req.Log(req.info.UploadId, kUnknown, std::to_string(error), "GetLastError returned value.");
        ErrorRedirect(req, req.errorUrl, "900");
        return false;
    }
    req.Trace("OK. Dump file successfully openned.");

    const uint32_t total = ecb->cbTotalBytes;
    if (total == 0) {
        req.Trace("cvAvailable == 0!!! Nothing to do.");
        Fail(req, "920", "No data receive in the extension control block");
        out.Close();
        return false;
    }

    const bool progress = StatusFeatureOn(req.settings);
    if (progress) {
        platform::Pause(kFirstProgressPauseMs);
        WriteStatusFile(req, 2, 0, total, 0);
    }
    req.Trace("cbTotalBytes !=0. Processing...");
    req.Trace("Writing first cbAvailable bytes to dump file...");
    // A server never hands over more than it announced; if one did, the
    // excess is not part of the body.
    uint32_t received = std::min(ecb->cbAvailable, total);
    if (received > 0) platform::WriteAll(out.Get(), ecb->lpbData, received);
    int lastPercent = 0;
    if (progress) {
        if (int p = UploadPercent(total, received); p != 0) {
            lastPercent = p;
            WriteStatusFile(req, 2, p, total, received);
        }
    }

    if (received < total) {
        req.Trace("cbTotalBytes - cbAvailable > 0. Receiving a big file...");
        std::vector<unsigned char> buffer;
        try {
            buffer.resize(kSpoolReadSize);
        } catch (const std::bad_alloc&) {
            Fail(req, "910", "Unable to allocate memory");
            return false;
        }
        req.Trace("Receiving data...");
        while (received < total) {
            const DWORD asked = DWORD(std::min<uint32_t>(kSpoolReadSize, total - received));
            DWORD size = asked;
            errno = 0;
            const BOOL ok = ecb->ReadClient(ecb->ConnID, buffer.data(), &size);
            const int error = errno;
            // A read that succeeds with nothing while bytes are owed would
            // spin forever: the connection is as good as gone.
            if (ok != TRUE || size == 0) {
                buffer = {};
                ShowErrorPage(ecb, Format("FATAL ERROR: ReadClient call return false (%d).", error),
                              651);
                return false;
            }
            size = std::min(size, asked);
            platform::WriteAll(out.Get(), buffer.data(), size);
            received += size;
            if (progress) {
                if (int p = UploadPercent(total, received); p != lastPercent) {
                    lastPercent = p;
                    WriteStatusFile(req, 1, p, total, received);
                }
            }
        }
    }

    if (progress) WriteStatusFile(req, 2, UploadPercent(total, received), total, received);
    out.Close();
    req.Trace("Reopening dump file for analyse...");
    dump = platform::Fd(platform::SysOpen(req.dumpPath.c_str(), O_RDONLY));
    if (!dump) {
        req.Trace("Unable to reopen dump file!.");
        Fail(req, "930", "Unable to re-open data file");
        return false;
    }
    return true;
}

}  // namespace qxl
