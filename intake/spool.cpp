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
}  // namespace

// The kept unnamed file is the writing thread's: a body read through
// completions is written from whichever thread runs each, so every piece
// asks for its own thread's file rather than keep the first one's.
class DumpSink final : public BodySink {
public:
    DumpSink(Request& req, const platform::Fd& out, bool unnamed, bool lengthKnown, FormStream* stream)
        : req_(req),
          out_(out),
          unnamed_(unnamed),
          stream_(stream),
          room_(req, req.info.TargetDirectory, lengthKnown, true) {}

    bool Take(std::string_view piece) override {
        const bool first = std::exchange(first_, false);
        int kept = -1;
        if (unnamed_) {
            kept = KeptDumpFile(req_.subDirectory, req_.info.TargetDirectory, req_.targetVolume, error_);
            if (kept < 0) {
                req_.Trace("Unable to write the dump file!");
                return false;
            }
        }
        if (stream_ != nullptr) {
            if (!stream_->Take(piece)) {
                error_ = stream_->Error();
            } else if (const uint64_t other = stream_->OtherBytes(); other > dumped_) {
                // Their content does not matter, only that the volume takes them.
                const std::size_t owed = std::size_t(other - dumped_);
                const std::string spare = owed > piece.size() ? std::string(owed, '\0') : std::string();
                error_ = WriteAndEmptyDump(kept, spare.empty() ? piece.data() : spare.data(), owed);
                dumped_ = other;
            }
        } else if (unnamed_) {
            error_ = WriteAndEmptyDump(kept, piece.data(), piece.size());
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
    bool unnamed_;
    FormStream* stream_;
    uint64_t dumped_ = 0;  // bytes of the stream's OtherBytes written to the kept file
    RoomWatch room_;
    bool first_ = true;
    std::error_code error_;
};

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

BodySpool::BodySpool(Request& req, platform::Fd& dump, const ProgressReport& progress, FormStream* stream)
    : req_(req), dump_(dump), progress_(progress), stream_(stream) {}

BodySpool::~BodySpool() = default;

std::optional<Spool> BodySpool::Begin() {
    req_.errorUrl = req_.policy().error;
    req_.Trace("Building upload dump file...");
    req_.dumpPath.clear();
    SweepStaleSpoolFiles(req_.info.TargetDirectory);

    // Without a length the body's end is known only once it has come.
    const std::optional<uint64_t>& length = req_.bodyLength;
    const bool whole = length && *length > 0 && req_.readAhead.size() >= *length;
    if (stream_ != nullptr && DumpObservable(req_)) stream_ = nullptr;
    int kept = -1;
    platform::OpenedFile created = CreateDumpFile(req_, whole || stream_ != nullptr, kept);
    unnamed_ = kept >= 0;
    // Where no unnamed file can be had, the body goes the dump's way.
    if (!unnamed_) stream_ = nullptr;
    if (!created.fd && !unnamed_) {
        req_.Trace("Cannot open data file");
        return Spool{SpoolResult::DumpNotCreated, created.error};
    }
    out_ = std::move(created.fd);
    req_.Trace("OK. Dump file successfully openned.");

    if (length == 0u) {
        req_.Trace("cvAvailable == 0!!! Nothing to do.");
        return Spool{SpoolResult::NoBody, {}};
    }
    req_.Trace("cbTotalBytes !=0. Processing...");
    req_.Trace("Writing first cbAvailable bytes to dump file...");
    sink_ = std::make_unique<DumpSink>(req_, out_, unnamed_, length.has_value(), stream_);
    bounds_ = SpoolBounds(req_, length.has_value(), progress_);
    return std::nullopt;
}

BodySink& BodySpool::Sink() { return *sink_; }

Spool BodySpool::End(const BodyEnd& end) {
    switch (end.how) {
        case BodyEnd::How::Complete: break;
        case BodyEnd::How::Stopped: return {SpoolResult::DumpWriteFailed, sink_->Error()};
        case BodyEnd::How::TooLong: req_.Trace("Upload maxsize limit reached!"); return {SpoolResult::TooLarge, {}};
        case BodyEnd::How::Broke: return {SpoolResult::BodyReadFailed, end.error};
        case BodyEnd::How::NoMemory: return {SpoolResult::NoMemory, {}};
    }
    const uint64_t received = end.received;
    if (!req_.bodyLength && received == 0) {
        req_.Trace("cvAvailable == 0!!! Nothing to do.");
        return {SpoolResult::NoBody, {}};
    }

    // Some file systems report a failed write only when the file is closed.
    // (The kept file's volumes report it at the write.)
    if (!unnamed_ && !out_.Close()) {
        req_.Trace("Unable to write the dump file!");
        return {SpoolResult::DumpWriteFailed, platform::LastError()};
    }
    req_.Trace("Reopening dump file for analyse...");
    if (stream_ != nullptr) return {SpoolResult::Spooled, {}, true};
    if (unnamed_) {
        req_.bodyInMemory = req_.readAhead.substr(0, std::size_t(received));
        return {SpoolResult::Spooled, {}};
    }
    dump_ = platform::OpenForReading(req_.dumpPath).fd;
    if (dump_) (void)platform::MarkInUse(dump_.Get());
    if (!dump_) {
        req_.Trace("Unable to reopen dump file!.");
        return {SpoolResult::DumpNotReopened, {}};
    }
    return {SpoolResult::Spooled, {}};
}

Spool SpoolBody(Request& req, platform::Fd& dump, const ProgressReport& progress, FormStream* stream) {
    BodySpool spool(req, dump, progress, stream);
    if (std::optional<Spool> ended = spool.Begin()) return *ended;
    return spool.End(PumpBody(req, spool.Sink(), spool.Bounds()));
}

}  // namespace qxl
