// SPDX-License-Identifier: Apache-2.0
#include "intake/spool.h"

#include <cerrno>
#include <new>
#include <vector>

#include "common/text.h"
#include "common/widths.h"
#include "config/config_keys.h"
#include "intake/extension_lists.h"
#include "intake/spool_file.h"
#include "intake/stale_spool.h"
#include "intake/whole_body_dump.h"
#include "platform/file_lock.h"

namespace qxl {
namespace {

constexpr unsigned kDumpMode = 0600;

std::string DumpPathIn(const std::string& dir, const std::string& name) {
    return CutToWidth(dir + "/" + name, width::kDumpPath);
}

// Names and creates the dump file. A fixed name is created exclusively so
// that two uploads never share one dump file; when it is taken the upload
// falls back to a generated "~qxl" name. A body that came whole with the
// control block goes to the thread's kept unnamed file where the file system
// has them (kept: its descriptor, intake/whole_body_dump.h): it is written as
// any dump file is, so that a full volume or quota ends the upload here as
// ever, but parsed where it lies, and with no name it has nothing to show,
// remove or sweep, a crash included. Its trace line says it is unnamed.
platform::OpenedFile CreateDumpFile(Request& req, bool whole, int& kept) {
    const std::string& dir = req.info.TargetDirectory;
    const char* traceFormat = "Dump file is: %s (HARDCODED)";
    std::string path;
    // The directive's name is the client's: it must pass the extension lists
    // like a stored file's, or a spool named "shell.php" would sit in the
    // target directory for as long as the body takes.
    if (std::string named = DumpPathIn(dir, req.dumpName);
        !req.dumpName.empty() && ExtensionAllowed(req, req.dumpName) &&
        !platform::FileExists(named)) {
        path = std::move(named);
    } else {
        req.dumpName = req.Read(key::TempFilename);
        if (!IEquals(req.dumpName, key::kGeneratedDumpName)) path = DumpPathIn(dir, req.dumpName);
    }
    platform::OpenedFile created;
    if (!path.empty()) {
        // Through the directive's held sub-directory, as stored files are.
        created = CreateSpoolFileIn(req.subDirectory, path, kDumpMode);
        if (created.error == std::errc::file_exists) path.clear();  // in use by another upload
    }
    if (path.empty() && whole) {
        kept = KeptDumpFile(req.subDirectory, dir, req.targetVolume, created.error);
        if (kept >= 0 || !platform::UnnamedUnsupported(created.error)) {
            req.dumpPath.clear();
            // It has no name to show: the trace says so rather than name a
            // file that does not exist.
            req.Trace("Dump file is: %s (GENERATED)", kept >= 0 ? "an unnamed file in " + dir : "");
            return created;
        }
        created.error.clear();
    }
    if (path.empty()) {
        traceFormat = "Dump file is: %s (GENERATED)";
        platform::TempFile temp = CreateGeneratedSpoolFileIn(
            req.subDirectory,
            [&](uint32_t unique) { return DumpPathIn(dir, GeneratedSpoolName(unique)); }, kDumpMode);
        path = std::move(temp.path);
        created = {std::move(temp.fd), temp.error};
    }
    // Live from its first moment: the stale-file sweep of another process
    // passes over a dump file that carries this lock.
    if (created.fd) (void)platform::MarkInUse(created.fd.Get());
    req.dumpPath = created.fd ? path : std::string();
    req.Trace(traceFormat, path);
    return created;
}

// Appends body bytes to the dump file. A write that fails or falls short
// (a full volume) ends the upload: a dump with a hole would still end in its
// closing delimiter and be stored short as if nothing had happened.
std::error_code AppendToDump(const platform::Fd& out, const void* data, std::size_t size) {
    const platform::IoResult written = platform::WriteAll(out.Get(), data, size);
    if (written.error) return written.error;
    if (written.bytes != size) return std::make_error_code(std::errc::no_space_on_device);
    return {};
}

}  // namespace

Spool SpoolBody(Request& req, platform::Fd& dump, const ProgressReport& progress) {
    EXTENSION_CONTROL_BLOCK* ecb = req.ecb;
    req.errorUrl = req.Read(key::Error);
    req.Trace("Building upload dump file...");
    req.dumpPath.clear();
    SweepStaleSpoolFiles(req.info.TargetDirectory);

    const bool whole = ecb->cbTotalBytes > 0 && ecb->cbAvailable >= ecb->cbTotalBytes;
    int kept = -1;
    platform::OpenedFile created = CreateDumpFile(req, whole, kept);
    const bool unnamed = kept >= 0;
    if (!created.fd && !unnamed) {
        req.Trace("Cannot open data file");
        return {SpoolResult::DumpNotCreated, created.error};
    }
    platform::Fd out = std::move(created.fd);
    req.Trace("OK. Dump file successfully openned.");

    const uint32_t total = ecb->cbTotalBytes;
    if (total == 0) {
        req.Trace("cvAvailable == 0!!! Nothing to do.");
        return {SpoolResult::NoBody, {}};
    }

    if (progress) progress(StatusRewrite::AtTenPercent, 0, total, 0);
    req.Trace("cbTotalBytes !=0. Processing...");
    req.Trace("Writing first cbAvailable bytes to dump file...");
    // A server never hands over more than it announced; if one did, the
    // excess is not part of the body.
    uint32_t received = std::min(ecb->cbAvailable, total);
    if (received > 0) {
        if (std::error_code error = unnamed ? WriteAndEmptyDump(kept, ecb->lpbData, received)
                                            : AppendToDump(out, ecb->lpbData, received)) {
            req.Trace("Unable to write the dump file!");
            return {SpoolResult::DumpWriteFailed, error};
        }
    }
    int lastPercent = 0;
    if (progress) {
        if (int p = UploadPercent(total, received); p != 0) {
            lastPercent = p;
            progress(StatusRewrite::AtTenPercent, p, total, received);
        }
    }

    if (received < total) {
        req.Trace("cbTotalBytes - cbAvailable > 0. Receiving a big file...");
        std::vector<unsigned char> buffer;
        try {
            buffer.resize(kSpoolReadSize);
        } catch (const std::bad_alloc&) {
            return {SpoolResult::NoMemory, {}};
        }
        req.Trace("Receiving data...");
        while (received < total) {
            const DWORD asked = DWORD(std::min<uint32_t>(kSpoolReadSize, total - received));
            DWORD size = asked;
            errno = 0;
            const BOOL ok = ecb->ReadClient(ecb->ConnID, buffer.data(), &size);
            const std::error_code error = platform::LastError();
            // A read that succeeds with nothing while bytes are owed would
            // spin forever: the connection is as good as gone.
            if (ok != TRUE || size == 0) return {SpoolResult::BodyReadFailed, error};
            size = std::min(size, asked);
            if (std::error_code error = AppendToDump(out, buffer.data(), size)) {
                req.Trace("Unable to write the dump file!");
                return {SpoolResult::DumpWriteFailed, error};
            }
            received += size;
            if (progress) {
                if (int p = UploadPercent(total, received); p != lastPercent) {
                    lastPercent = p;
                    progress(StatusRewrite::Always, p, total, received);
                }
            }
        }
    }

    if (progress) progress(StatusRewrite::Final, UploadPercent(total, received), total, received);
    // Some file systems report a failed write only when the file is closed.
    // (The kept file's volumes report it at the write.)
    if (!unnamed && !out.Close()) {
        req.Trace("Unable to write the dump file!");
        return {SpoolResult::DumpWriteFailed, platform::LastError()};
    }
    req.Trace("Reopening dump file for analyse...");
    if (unnamed) {
        req.bodyInMemory = std::string_view(reinterpret_cast<const char*>(ecb->lpbData), total);
        return {SpoolResult::Spooled, {}};
    }
    dump = platform::OpenForReading(req.dumpPath).fd;
    if (dump) (void)platform::MarkInUse(dump.Get());
    if (!dump) {
        req.Trace("Unable to reopen dump file!.");
        return {SpoolResult::DumpNotReopened, {}};
    }
    return {SpoolResult::Spooled, {}};
}

}  // namespace qxl
