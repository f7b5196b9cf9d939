// SPDX-License-Identifier: Apache-2.0
// Writes one request body onto the end of an upload's data file, as it
// arrives: each byte written once, never held whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "intake/admission.h"
#include "platform/file.h"
#include "request/request.h"
#include "resumable/piece_checksum.h"
#include "resumable/upload_store.h"

namespace qxl {

// Bytes asked of the server per read.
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

// Writes the request's body (its read-ahead, then the server's reads until
// its length) to fd at its current position; every byte read also goes
// through checksum when there is one. A body without a length is read until
// a read gives 0 bytes and
// ends TooLong, before the piece that passes it is written, once it holds
// more than `most` bytes; one with a length was held to its bounds before.
// Every write is told to room when there is one: the piece stops
// (WriteFailed, ENOSPC) when the volume's reserve would be taken.
// After each block that reached the file whole, wrote (when given) hears
// how many bytes have.
Appended AppendBody(const Request& req, int fd, PieceChecksum* checksum, uint64_t most,
                    RoomWatch* room = nullptr, const std::function<void(uint64_t)>* wrote = nullptr);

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

// Claims room for the rest of the upload, appends the body to data at
// piece.committed, and records the new offset: a piece with a digest counts
// whole and verified or not at all, one past its bounds not at all; when the
// record cannot be saved it keeps the old offset. Bytes beyond the recorded
// offset are cut off at once, never kept until the expiry.
PieceEnd AppendPiece(Request& req, HeldUpload& upload, const std::string& storeDir, platform::Fd& data,
                     const Piece& piece);

}  // namespace qxl
