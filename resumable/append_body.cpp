// SPDX-License-Identifier: Apache-2.0
#include "resumable/append_body.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "platform/file.h"
#include "platform/partial_file.h"
#include "request/body_source.h"
#include "request/server_answer.h"
#include "request/server_values.h"

namespace qxl {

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

PieceAppend::PieceAppend(Request& req, HeldUpload& upload, std::string storeDir, platform::Fd& data,
                         Piece piece)
    : req_(req),
      upload_(upload),
      storeDir_(std::move(storeDir)),
      data_(data),
      piece_(std::move(piece)),
      room_(req, storeDir_, !piece_.lengthUnknown, false),
      saved_(piece_.committed),
      told_(piece_.committed),
      next_(std::chrono::steady_clock::now() + kProgressInterval) {}

std::optional<PieceEnd> PieceAppend::Begin() {
    if (piece_.contentLength > 0 || piece_.lengthUnknown) {
        // Room for the rest of the upload, not only this piece: a piece that
        // fits but leaves no room for the others only fills the volume. (A
        // piece without a length claims nothing: it is watched as it comes.)
        req_.Trace("Verifying for free disk space...");
        if (!ClaimRoom(req_, storeDir_, piece_.claim, piece_.contentLength)) {
            req_.Trace("Not enough disk space for caller process!");
            end_.refused = PieceEnd::Refused::NoRoom;
            return end_;
        }
    }
    if (std::error_code at = platform::SetPosition(data_.Get(), uint64_t(piece_.committed))) {
        end_.refused = PieceEnd::Refused::PositionFailed;
        end_.error = at;
        return end_;
    }
    const uint64_t room = uint64_t(std::max<int64_t>(upload_.record.length - piece_.committed, 0));
    end_.chunkBound = piece_.maxChunk > 0 && uint64_t(piece_.maxChunk) < room;
    most_ = end_.chunkBound ? uint64_t(piece_.maxChunk) : room;
    tellsProgress_ = piece_.progress && piece_.checksum == nullptr && !piece_.lengthUnknown;
    takeover_.emplace(upload_.TakeoverPath(), [&req = req_] { return CloseConnection(req); });
    return std::nullopt;
}

BodyBounds PieceAppend::Bounds() const {
    BodyBounds bounds;
    bounds.unknownRefusedAt = most_ == UINT64_MAX ? UINT64_MAX : most_ + 1;
    bounds.largestRead = kAppendReadSize;
    return bounds;
}

// Writes each piece at the file's position, through the checksum first, and
// stops at a write that fails or falls short, or that would take the
// volume's reserve.
bool PieceAppend::Take(std::string_view bytes) {
    Appended& appended = end_.appended;
    if (piece_.checksum != nullptr) piece_.checksum->Update(bytes.data(), bytes.size());
    const platform::IoResult written = platform::WriteAll(data_.Get(), bytes.data(), bytes.size());
    appended.written += written.bytes;
    if (!written.error && written.bytes == bytes.size()) {
        if (room_.Wrote(written.bytes)) {
            if (tellsProgress_) Wrote(appended.written);
            return true;
        }
        appended.error = std::make_error_code(std::errc::no_space_on_device);
        return false;
    }
    appended.error =
        written.error ? written.error : std::make_error_code(std::errc::no_space_on_device);
    return false;
}

void PieceAppend::Wrote(uint64_t written) {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + kProgressInterval;
    UploadRecord& record = upload_.record;
    record.offset = piece_.committed + int64_t(written);
    if (upload_.Save()) return;
    saved_ = record.offset;
    if (piece_.progress(saved_)) told_ = saved_;
}

PieceEnd PieceAppend::End(const BodyEnd& body) {
    Appended& appended = end_.appended;
    switch (body.how) {
        case BodyEnd::How::Complete: break;
        case BodyEnd::How::Stopped: appended.end = Appended::End::WriteFailed; break;
        case BodyEnd::How::TooLong: appended.end = Appended::End::TooLong; break;
        case BodyEnd::How::Broke:
        case BodyEnd::How::NoMemory:
            appended.end = Appended::End::BodyBroke;
            appended.error = body.error;
            break;
    }
    if (takeover_ && takeover_->Ended())
        req_.Trace("Resumable upload: a newer request took the upload over.");
    takeover_.reset();
    // Some file systems report a failed write only when the file is closed:
    // then nothing of the piece is certain (it is cut off below).
    if (appended.end == Appended::End::Complete && !data_.Close()) {
        appended.end = Appended::End::WriteFailed;
        appended.error = platform::LastError();
        appended.written = 0;
    }
    uint64_t kept = appended.written;
    if (piece_.checksum != nullptr) {
        end_.mismatch =
            appended.end == Appended::End::Complete && !piece_.checksum->Matches(piece_.digest);
        if (appended.end != Appended::End::Complete || end_.mismatch) kept = 0;
    }
    // A body past its bounds is refused whole: none of it is kept.
    if (appended.end == Appended::End::TooLong) kept = 0;
    UploadRecord& record = upload_.record;
    record.offset = piece_.committed + int64_t(kept);
    end_.error = upload_.Save();
    // A record that could not be written (a full volume, say) still counts
    // the offset it last kept.
    if (end_.error) record.offset = saved_;
    end_.toldLost = record.offset < told_;
    upload_.changed = std::time(nullptr);
    // Bytes beyond the recorded offset are never kept: given back now, not
    // when the next request or the expiry comes.
    if (appended.end != Appended::End::Complete ||
        record.offset != piece_.committed + int64_t(appended.written)) {
        platform::OpenedFile cut = platform::OpenForWriting(upload_.DataPath());
        if (cut.fd) (void)platform::TruncateFile(cut.fd.Get(), uint64_t(record.offset));
    }
    return end_;
}

}  // namespace qxl
