// SPDX-License-Identifier: Apache-2.0
// Writes one request body onto the end of an upload's data file, as it
// arrives: each byte written once, never held whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "intake/admission.h"
#include "platform/file.h"
#include "request/body_source.h"
#include "request/request.h"
#include "resumable/piece_checksum.h"
#include "resumable/takeover.h"
#include "resumable/upload_store.h"

namespace qxl {

// The most bytes asked of the server per read (the first read asks less,
// request/body_source.h, and a slow piece keeps the small buffer).
inline constexpr std::size_t kAppendReadSize = 1024 * 1024;

struct Appended {
    enum class End {
        Complete,     // the whole body is written
        BodyBroke,    // the server's read failed or delivered nothing: the client left
        WriteFailed,  // a write failed or fell short (a full volume)
        TooLong,      // a body without a length went past `most`
    };
    End end = End::Complete;
    uint64_t written = 0;  // bytes that reached the file whole
    std::error_code error;
};

// The upload's data file open for writing, cut to what the record and the
// file agree on: bytes beyond the recorded offset are an interrupted
// request's, never committed; bytes the record counts but the file lacks are
// gone. The record's offset is set to it.
struct CommittedData {
    platform::OpenedFile data;  // data.error when it cannot be opened
    int64_t committed = 0;
    std::error_code cutFailed;  // the data file could not be cut back
    bool lostBytes = false;     // the file held fewer bytes than the record counted
};
CommittedData OpenCommitted(HeldUpload& upload);

// What one request brings to a held upload, for either protocol.
struct Piece {
    int64_t committed = 0;     // the recorded offset the data file was cut to
    uint64_t claim = 0;        // bytes of room to claim for the rest of the upload
    uint64_t contentLength = 0;
    bool lengthUnknown = false;
    int64_t maxChunk = 0;      // bytes a request may carry, 0 for no limit
    PieceChecksum* checksum = nullptr;  // with the digest it must match
    std::string_view digest;
    // Told, at most once per kProgressInterval while the body comes, an
    // offset the record now keeps (saved first: a client told it may drop
    // the bytes before it); true when it reached the client. Only for a
    // body with a length and no digest, whose bytes count as they arrive.
    std::function<bool(int64_t offset)> progress;
};

inline constexpr std::chrono::milliseconds kProgressInterval{1000};

struct PieceEnd {
    enum class Refused { None, NoRoom, PositionFailed };
    Refused refused = Refused::None;  // before a byte was written
    Appended appended;
    bool chunkBound = false;  // maxChunk, not the upload's length, bounded a body without one
    bool mismatch = false;    // the piece came whole but did not match its digest
    // Bytes of an offset already told (Piece::progress) turned out uncertain
    // (the volume reported a failed write at the file's close): the upload
    // cannot go on without its offset going back.
    bool toldLost = false;
    std::error_code error;    // PositionFailed: why; else the record's failed save
};

// One piece appended to data at piece.committed, in three steps so that its
// body may be read on a thread of the server's or through its completions:
// Begin claims room for the rest of the upload; the body goes into this sink
// within Bounds (its read-ahead, then the server's reads; every byte also
// through the checksum when there is one; each write told to the room watch,
// the piece stopping with WriteFailed, ENOSPC, when the volume's reserve
// would be taken); End records the new offset. A piece with a digest counts
// whole and verified or not at all, one past its bounds not at all; when the
// record cannot be saved it keeps the old offset. Bytes beyond the recorded
// offset are cut off at once, never kept until the expiry.
// req, upload and data are the caller's and must outlive the piece.
class PieceAppend final : public BodySink {
public:
    PieceAppend(Request& req, HeldUpload& upload, std::string storeDir, platform::Fd& data,
                Piece piece);
    PieceAppend(const PieceAppend&) = delete;
    PieceAppend& operator=(const PieceAppend&) = delete;

    // The refusal when the piece is refused before a byte is written;
    // nullopt when its body is to be read into this sink.
    std::optional<PieceEnd> Begin();
    // A body without a length is held to the piece's bounds as it comes.
    BodyBounds Bounds() const;
    bool Take(std::string_view bytes) override;
    // The body has ended: the piece's end, its offset recorded.
    PieceEnd End(const BodyEnd& body);

private:
    void Wrote(uint64_t written);

    Request& req_;
    HeldUpload& upload_;
    const std::string storeDir_;
    platform::Fd& data_;
    const Piece piece_;
    PieceEnd end_;
    RoomWatch room_;
    uint64_t most_ = UINT64_MAX;
    bool tellsProgress_ = false;
    // The offset last saved while the body came (what the record on disk
    // says), and the last one the client was told, never to be given back.
    int64_t saved_ = 0;
    int64_t told_ = 0;
    std::chrono::steady_clock::time_point next_;
    // While the body is read: a newer request for the upload ends this
    // one's connection, so the read fails and the bytes that reached the
    // file whole are kept.
    std::optional<TakeoverWatch> takeover_;
};

}  // namespace qxl
