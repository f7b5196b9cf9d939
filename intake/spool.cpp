// SPDX-License-Identifier: Apache-2.0
#include "intake/spool.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <vector>

#include "common/text.h"
#include "common/widths.h"
#include "intake/admission.h"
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
        req.dumpName = req.policy().tempFilename;
        if (!req.policy().generatedDumpName) path = DumpPathIn(dir, req.dumpName);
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
    req.errorUrl = req.policy().error;
    req.Trace("Building upload dump file...");
    req.dumpPath.clear();
    SweepStaleSpoolFiles(req.info.TargetDirectory);

    // Without a length the body's end is known only once it has come.
    const std::optional<uint64_t> length = AnnouncedBodyLength(ecb);
    const bool whole = length && *length > 0 && ecb->cbAvailable >= *length;
    int kept = -1;
    platform::OpenedFile created = CreateDumpFile(req, whole, kept);
    const bool unnamed = kept >= 0;
    if (!created.fd && !unnamed) {
        req.Trace("Cannot open data file");
        return {SpoolResult::DumpNotCreated, created.error};
    }
    platform::Fd out = std::move(created.fd);
    req.Trace("OK. Dump file successfully openned.");

    if (length == 0u) {
        req.Trace("cvAvailable == 0!!! Nothing to do.");
        return {SpoolResult::NoBody, {}};
    }
    // A body held to Maxsize as it comes; one with a length passed
    // admission's look at it.
    const int32_t limit = length ? 0 : MaxsizeLimit(req);
    const auto tooLarge = [&](uint64_t bytes) {
        if (!MaxsizePassed(limit, bytes)) return false;
        req.Trace("Upload maxsize limit reached!");
        return true;
    };
    // The page counts in 32 bits: an unknown length shows as 0 until the end.
    const uint32_t total = length ? uint32_t(std::min<uint64_t>(*length, UINT32_MAX)) : 0;
    const auto shown = [](uint64_t bytes) { return uint32_t(std::min<uint64_t>(bytes, UINT32_MAX)); };

    if (progress) progress(StatusRewrite::AtTenPercent, 0, total, 0);
    req.Trace("cbTotalBytes !=0. Processing...");
    req.Trace("Writing first cbAvailable bytes to dump file...");
    // A server never hands over more than it announced; if one did, the
    // excess is not part of the body.
    uint64_t received = length ? std::min<uint64_t>(ecb->cbAvailable, *length) : ecb->cbAvailable;
    if (tooLarge(received)) return {SpoolResult::TooLarge, {}};
    if (received > 0) {
        if (std::error_code error = unnamed ? WriteAndEmptyDump(kept, ecb->lpbData, std::size_t(received))
                                            : AppendToDump(out, ecb->lpbData, std::size_t(received))) {
            req.Trace("Unable to write the dump file!");
            return {SpoolResult::DumpWriteFailed, error};
        }
    }
    RoomWatch room(req, req.info.TargetDirectory, length.has_value(), true);
    (void)room.Wrote(received);
    int lastPercent = 0;
    if (progress && length) {
        if (int p = UploadPercent(total, shown(received)); p != 0) {
            lastPercent = p;
            progress(StatusRewrite::AtTenPercent, p, total, shown(received));
        }
    }

    if (!length || received < *length) {
        req.Trace("cbTotalBytes - cbAvailable > 0. Receiving a big file...");
        std::vector<unsigned char> buffer;
        try {
            buffer.resize(kSpoolReadSize);
        } catch (const std::bad_alloc&) {
            return {SpoolResult::NoMemory, {}};
        }
        req.Trace("Receiving data...");
        while (!length || received < *length) {
            const DWORD asked =
                DWORD(length ? std::min<uint64_t>(kSpoolReadSize, *length - received) : kSpoolReadSize);
            DWORD size = asked;
            errno = 0;
            const BOOL ok = ecb->ReadClient(ecb->ConnID, buffer.data(), &size);
            const std::error_code error = platform::LastError();
            if (ok != TRUE) return {SpoolResult::BodyReadFailed, error};
            if (size == 0) {
                // The end of a body without a length; with bytes owed, a
                // read that succeeds with nothing would spin forever: the
                // connection is as good as gone.
                if (!length) break;
                return {SpoolResult::BodyReadFailed, error};
            }
            size = std::min(size, asked);
            // Refused before the piece that reaches the limit is kept.
            if (tooLarge(received + size)) return {SpoolResult::TooLarge, {}};
            if (std::error_code error = AppendToDump(out, buffer.data(), size)) {
                req.Trace("Unable to write the dump file!");
                return {SpoolResult::DumpWriteFailed, error};
            }
            received += size;
            // Stopped while the volume still keeps its reserve, not by a
            // write that finds it full.
            if (!room.Wrote(size)) {
                req.Trace("Not enough disk space for caller process!");
                return {SpoolResult::DumpWriteFailed,
                        std::make_error_code(std::errc::no_space_on_device)};
            }
            if (progress && length) {
                if (int p = UploadPercent(total, shown(received)); p != lastPercent) {
                    lastPercent = p;
                    progress(StatusRewrite::Always, p, total, shown(received));
                }
            }
        }
    }
    if (!length && received == 0) {
        req.Trace("cvAvailable == 0!!! Nothing to do.");
        return {SpoolResult::NoBody, {}};
    }

    if (progress) {
        const uint32_t last = length ? total : shown(received);
        progress(StatusRewrite::Final, UploadPercent(last, shown(received)), last, shown(received));
    }
    // Some file systems report a failed write only when the file is closed.
    // (The kept file's volumes report it at the write.)
    if (!unnamed && !out.Close()) {
        req.Trace("Unable to write the dump file!");
        return {SpoolResult::DumpWriteFailed, platform::LastError()};
    }
    req.Trace("Reopening dump file for analyse...");
    if (unnamed) {
        req.bodyInMemory = std::string_view(reinterpret_cast<const char*>(ecb->lpbData), std::size_t(received));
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
