// SPDX-License-Identifier: Apache-2.0
#include "resumable/append_body.h"

#include <algorithm>
#include <ctime>

#include "platform/file.h"
#include "platform/partial_file.h"
#include "request/body_source.h"
#include "request/server_answer.h"
#include "request/server_values.h"
#include "resumable/takeover.h"

namespace qxl {
namespace {

// Writes each piece at the file's position, through the checksum first;
// adds what reached the file to `appended`, and stops at a write that fails
// or falls short, or that would take the volume's reserve.
class AppendSink final : public BodySink {
public:
    AppendSink(int fd, PieceChecksum* checksum, RoomWatch* room, Appended& appended,
               const std::function<void(uint64_t)>* wrote)
        : fd_(fd), checksum_(checksum), room_(room), appended_(appended), wrote_(wrote) {}

    bool Take(std::string_view piece) override {
        if (checksum_ != nullptr) checksum_->Update(piece.data(), piece.size());
        const platform::IoResult written = platform::WriteAll(fd_, piece.data(), piece.size());
        appended_.written += written.bytes;
        if (!written.error && written.bytes == piece.size()) {
            if (room_ == nullptr || room_->Wrote(written.bytes)) {
                if (wrote_ != nullptr) (*wrote_)(appended_.written);
                return true;
            }
            appended_.error = std::make_error_code(std::errc::no_space_on_device);
            return false;
        }
        appended_.error = written.error ? written.error : std::make_error_code(std::errc::no_space_on_device);
        return false;
    }

private:
    int fd_;
    PieceChecksum* checksum_;
    RoomWatch* room_;
    Appended& appended_;
    const std::function<void(uint64_t)>* wrote_;
};

}  // namespace

Appended AppendBody(const Request& req, int fd, PieceChecksum* checksum, uint64_t most,
                    RoomWatch* room, const std::function<void(uint64_t)>* wrote) {
    Appended appended;
    AppendSink sink(fd, checksum, room, appended, wrote);
    BodyBounds bounds;
    bounds.unknownRefusedAt = most == UINT64_MAX ? UINT64_MAX : most + 1;
    bounds.readSize = kAppendReadSize;
    const BodyEnd end = PumpBody(req, sink, bounds);
    switch (end.how) {
        case BodyEnd::How::Complete: break;
        case BodyEnd::How::Stopped: appended.end = Appended::End::WriteFailed; break;
        case BodyEnd::How::TooLong: appended.end = Appended::End::TooLong; break;
        case BodyEnd::How::Broke:
        case BodyEnd::How::NoMemory:
            appended.end = Appended::End::BodyBroke;
            appended.error = end.error;
            break;
    }
    return appended;
}

CommittedData OpenCommitted(HeldUpload& upload) {
    CommittedData out;
    out.data = platform::OpenForWriting(upload.DataPath());
    if (!out.data.fd) return out;
    const int64_t size = int64_t(platform::StampOf(out.data.fd.Get()).value_or(platform::FileStamp{}).size);
    out.committed = std::min(upload.record.offset, size);
    out.lostBytes = size < upload.record.offset;
    if (size > out.committed) out.cutFailed = platform::TruncateFile(out.data.fd.Get(), uint64_t(out.committed));
    if (!out.cutFailed) upload.record.offset = out.committed;
    return out;
}

PieceEnd AppendPiece(Request& req, HeldUpload& upload, const std::string& storeDir, platform::Fd& data,
                     const Piece& piece) {
    PieceEnd end;
    UploadRecord& record = upload.record;
    if (piece.contentLength > 0 || piece.lengthUnknown) {
        // Room for the rest of the upload, not only this piece: a piece that
        // fits but leaves no room for the others only fills the volume. (A
        // piece without a length claims nothing: it is watched as it comes.)
        req.Trace("Verifying for free disk space...");
        if (!ClaimRoom(req, storeDir, piece.claim, piece.contentLength)) {
            req.Trace("Not enough disk space for caller process!");
            end.refused = PieceEnd::Refused::NoRoom;
            return end;
        }
    }
    if (std::error_code at = platform::SetPosition(data.Get(), uint64_t(piece.committed))) {
        end.refused = PieceEnd::Refused::PositionFailed;
        end.error = at;
        return end;
    }

    // A body without a length is held to the same bounds as it comes.
    const uint64_t room = uint64_t(std::max<int64_t>(record.length - piece.committed, 0));
    end.chunkBound = piece.maxChunk > 0 && uint64_t(piece.maxChunk) < room;
    RoomWatch watch(req, storeDir, !piece.lengthUnknown, false);
    Appended& appended = end.appended;
    // The offset last saved while the body came (what the record on disk
    // says), and the last one the client was told, never to be given back.
    int64_t saved = piece.committed;
    int64_t told = piece.committed;
    auto next = std::chrono::steady_clock::now() + kProgressInterval;
    const std::function<void(uint64_t)> wrote = [&](uint64_t written) {
        const auto now = std::chrono::steady_clock::now();
        if (now < next) return;
        next = now + kProgressInterval;
        record.offset = piece.committed + int64_t(written);
        if (upload.Save()) return;
        saved = record.offset;
        if (piece.progress(saved)) told = saved;
    };
    const bool tellsProgress = piece.progress && piece.checksum == nullptr && !piece.lengthUnknown;
    {
        // A newer request for the upload ends this one's connection: the
        // read fails and the bytes that reached the file whole are kept.
        const TakeoverWatch takeover(upload.TakeoverPath(), [&req] { return CloseConnection(req); });
        appended = AppendBody(req, data.Get(), piece.checksum,
                              end.chunkBound ? uint64_t(piece.maxChunk) : room, &watch,
                              tellsProgress ? &wrote : nullptr);
        if (takeover.Ended()) req.Trace("Resumable upload: a newer request took the upload over.");
    }
    // Some file systems report a failed write only when the file is closed:
    // then nothing of the piece is certain (it is cut off below).
    if (appended.end == Appended::End::Complete && !data.Close()) {
        appended.end = Appended::End::WriteFailed;
        appended.error = platform::LastError();
        appended.written = 0;
    }
    uint64_t kept = appended.written;
    if (piece.checksum != nullptr) {
        end.mismatch = appended.end == Appended::End::Complete && !piece.checksum->Matches(piece.digest);
        if (appended.end != Appended::End::Complete || end.mismatch) kept = 0;
    }
    // A body past its bounds is refused whole: none of it is kept.
    if (appended.end == Appended::End::TooLong) kept = 0;
    record.offset = piece.committed + int64_t(kept);
    end.error = upload.Save();
    // A record that could not be written (a full volume, say) still counts
    // the offset it last kept.
    if (end.error) record.offset = saved;
    end.toldLost = record.offset < told;
    upload.changed = std::time(nullptr);
    // Bytes beyond the recorded offset are never kept: given back now, not
    // when the next request or the expiry comes.
    if (appended.end != Appended::End::Complete || record.offset != piece.committed + int64_t(appended.written)) {
        platform::OpenedFile cut = platform::OpenForWriting(upload.DataPath());
        if (cut.fd) (void)platform::TruncateFile(cut.fd.Get(), uint64_t(record.offset));
    }
    return end;
}

}  // namespace qxl
