// SPDX-License-Identifier: Apache-2.0
#include "intake/spool.h"

#include <algorithm>
#include <cerrno>
#include <utility>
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
// control block, or one parsed as it comes (unnamedWanted), goes to the
// thread's kept unnamed file where the file system has them (kept: its
// descriptor, intake/whole_body_dump.h): it is written as any dump file is
// (of a streamed body, the bytes no file takes), so that a full volume or
// quota ends the upload here as ever, but never read back, and with no name
// it has nothing to show, remove or sweep, a crash included. Its trace line
// says it is unnamed.
platform::OpenedFile CreateDumpFile(Request& req, bool unnamedWanted, int& kept) {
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
    if (path.empty() && unnamedWanted) {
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
// closing delimiter and be stored short as if nothing had happened. The
// room is watched after the read-ahead: the volume's reserve stops the body
// before a write finds it full.
class DumpSink final : public BodySink {
public:
    DumpSink(Request& req, const platform::Fd& out, int kept, bool lengthKnown, FormStream* stream)
        : req_(req),
          out_(out),
          kept_(kept),
          stream_(stream),
          room_(req, req.info.TargetDirectory, lengthKnown, true) {}

    bool Take(std::string_view piece) override {
        const bool first = std::exchange(first_, false);
        if (stream_ != nullptr) {
            if (!stream_->Take(piece)) {
                error_ = stream_->Error();
            } else if (const uint64_t other = stream_->OtherBytes(); other > dumped_) {
                // Their content does not matter, only that the volume takes them.
                const std::size_t owed = std::size_t(other - dumped_);
                const std::string spare = owed > piece.size() ? std::string(owed, '\0') : std::string();
                error_ = WriteAndEmptyDump(kept_, spare.empty() ? piece.data() : spare.data(), owed);
                dumped_ = other;
            }
        } else if (kept_ >= 0) {
            error_ = WriteAndEmptyDump(kept_, piece.data(), piece.size());
        } else {
            const platform::IoResult written = platform::WriteAll(out_.Get(), piece.data(), piece.size());
            error_ = written.error ? written.error
                     : written.bytes != piece.size() ? std::make_error_code(std::errc::no_space_on_device)
                                                     : std::error_code();
        }
        if (error_) {
            req_.Trace("Unable to write the dump file!");
            return false;
        }
        if (!room_.Wrote(piece.size()) && !first) {
            req_.Trace("Not enough disk space for caller process!");
            error_ = std::make_error_code(std::errc::no_space_on_device);
            return false;
        }
        return true;
    }
    std::error_code Error() const { return error_; }
    void MoreToCome() override {
        req_.Trace("cbTotalBytes - cbAvailable > 0. Receiving a big file...");
        req_.Trace("Receiving data...");
    }

private:
    Request& req_;
    const platform::Fd& out_;
    int kept_;
    FormStream* stream_;
    uint64_t dumped_ = 0;  // bytes of the stream's OtherBytes written to the kept file
    RoomWatch room_;
    bool first_ = true;
    std::error_code error_;
};

}  // namespace

BodyBounds SpoolBounds(const Request& req, bool lengthKnown, const ProgressReport& progress) {
    BodyBounds bounds;
    // A body without a length is held to Maxsize as it comes; one with a
    // length passed admission's look at it.
    if (!lengthKnown) {
        const int32_t limit = MaxsizeLimit(req);
        bounds.unknownRefusedAt = limit == 0 ? UINT64_MAX : limit < 0 ? 0 : uint64_t(limit);
    }
    bounds.progress = progress;
    return bounds;
}

bool DumpObservable(const Request& req) {
    return req.Tracing() || !req.dumpName.empty() || !req.policy().generatedDumpName;
}

Spool SpoolBody(Request& req, platform::Fd& dump, const ProgressReport& progress, FormStream* stream) {
    EXTENSION_CONTROL_BLOCK* ecb = req.ecb;
    req.errorUrl = req.policy().error;
    req.Trace("Building upload dump file...");
    req.dumpPath.clear();
    SweepStaleSpoolFiles(req.info.TargetDirectory);

    // Without a length the body's end is known only once it has come.
    const std::optional<uint64_t> length = AnnouncedBodyLength(ecb);
    const bool whole = length && *length > 0 && ecb->cbAvailable >= *length;
    if (stream != nullptr && DumpObservable(req)) stream = nullptr;
    int kept = -1;
    platform::OpenedFile created = CreateDumpFile(req, whole || stream != nullptr, kept);
    const bool unnamed = kept >= 0;
    // Where no unnamed file can be had, the body goes the dump's way.
    if (!unnamed) stream = nullptr;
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
    req.Trace("cbTotalBytes !=0. Processing...");
    req.Trace("Writing first cbAvailable bytes to dump file...");
    DumpSink sink(req, out, kept, length.has_value(), stream);
    const BodyEnd end = PumpBody(ecb, sink, SpoolBounds(req, length.has_value(), progress));
    switch (end.how) {
        case BodyEnd::How::Complete: break;
        case BodyEnd::How::Stopped: return {SpoolResult::DumpWriteFailed, sink.Error()};
        case BodyEnd::How::TooLong: req.Trace("Upload maxsize limit reached!"); return {SpoolResult::TooLarge, {}};
        case BodyEnd::How::Broke: return {SpoolResult::BodyReadFailed, end.error};
        case BodyEnd::How::NoMemory: return {SpoolResult::NoMemory, {}};
    }
    const uint64_t received = end.received;
    if (!length && received == 0) {
        req.Trace("cvAvailable == 0!!! Nothing to do.");
        return {SpoolResult::NoBody, {}};
    }

    // Some file systems report a failed write only when the file is closed.
    // (The kept file's volumes report it at the write.)
    if (!unnamed && !out.Close()) {
        req.Trace("Unable to write the dump file!");
        return {SpoolResult::DumpWriteFailed, platform::LastError()};
    }
    req.Trace("Reopening dump file for analyse...");
    if (stream != nullptr) return {SpoolResult::Spooled, {}, true};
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
