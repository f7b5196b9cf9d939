// SPDX-License-Identifier: Apache-2.0
#include "resumable/piece_read.h"

#include <utility>

namespace qxl {
namespace {

Piece Checked(Piece piece, PieceChecksum* checksum, std::string_view digest) {
    piece.checksum = checksum;
    piece.digest = checksum != nullptr ? digest : std::string_view();
    return piece;
}

}  // namespace

PieceRead::PieceRead(Request& req, HeldUpload upload, std::string storeDir, platform::Fd data,
                     Piece piece, std::optional<PieceChecksum> checksum, std::string digest,
                     TusStep done, Then then)
    : upload_(std::move(upload)),
      data_(std::move(data)),
      checksum_(std::move(checksum)),
      digest_(std::move(digest)),
      done_(std::move(done)),
      then_(std::move(then)),
      append_(req, upload_, std::move(storeDir), data_,
              Checked(std::move(piece), checksum_ ? &*checksum_ : nullptr, digest_)) {}

std::optional<TusStep> PieceRead::Begin() {
    if (std::optional<PieceEnd> refused = append_.Begin()) return Continue(*refused);
    return std::nullopt;
}

TusStep PieceRead::End(const BodyEnd& body) { return Continue(append_.End(body)); }

TusStep PieceRead::Continue(const PieceEnd& end) {
    // The data file is the piece's alone: closed before the answer, as the
    // upload is let go once the continuation is done with it.
    TusStep step = then_(std::move(upload_), end, std::move(done_));
    data_.Close();
    return step;
}

TusStep PieceToRead(std::shared_ptr<PieceRead> read) {
    TusStep step;
    step.reading = std::move(read);
    return step;
}

}  // namespace qxl
