// SPDX-License-Identifier: Apache-2.0
// A resumable request whose piece is still to be read: what its handler
// decided before the body (the upload held, its data file open at the
// committed offset, the checksum) and the handler's continuation for after
// it. The body may come through the server's completions, on no thread of
// its own: everything the piece needs until its end lives here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/file.h"
#include "request/body_source.h"
#include "request/request.h"
#include "resumable/append_body.h"
#include "resumable/piece_checksum.h"
#include "resumable/tus_step.h"
#include "resumable/upload_store.h"

namespace qxl {

class PieceRead {
public:
    // The protocol's answer once the piece has ended (or been refused
    // before its body): `done` is the answer of a piece that is not the last.
    using Then = std::function<TusStep(HeldUpload upload, const PieceEnd& end, TusStep done)>;

    // piece.checksum and piece.digest are set from checksum and digest.
    PieceRead(Request& req, HeldUpload upload, std::string storeDir, platform::Fd data, Piece piece,
              std::optional<PieceChecksum> checksum, std::string digest, TusStep done, Then then);
    PieceRead(const PieceRead&) = delete;
    PieceRead& operator=(const PieceRead&) = delete;

    // The answer when the piece is refused before its body; nullopt when
    // the body is to be read into Sink() within Bounds().
    std::optional<TusStep> Begin();
    BodySink& Sink() { return append_; }
    BodyBounds Bounds() const { return append_.Bounds(); }
    // The body has ended: the step to answer.
    TusStep End(const BodyEnd& body);

private:
    TusStep Continue(const PieceEnd& end);

    HeldUpload upload_;
    platform::Fd data_;
    std::optional<PieceChecksum> checksum_;
    const std::string digest_;
    TusStep done_;
    Then then_;
    PieceAppend append_;
};

// A step that answers nothing yet: its piece is to be read.
TusStep PieceToRead(std::shared_ptr<PieceRead> read);

}  // namespace qxl
