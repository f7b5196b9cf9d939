// SPDX-License-Identifier: Apache-2.0
// The catalogue of the resumable protocols' own refusals (tus and the IETF
// protocol): each is one row with its status, the line a client reads, the
// label the server's log and counters get (lpszLogData), and for the IETF
// protocol the problem type it names. A refusal by the rules a form upload is
// held to is no row here: it is the form verdict table's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qxl {

enum class ProtocolError {
    // Both protocols.
    NotFound,   // no upload at that address (or no address of this store)
    OtherUser,  // made by another signed-in user
    Expired,    // past [Resumable] Expiry
    MetadataTooLong,
    MetadataInvalid,
    OffsetMissing,
    OffsetInvalid,
    DataNotOpened,  // the upload's data file cannot be opened: the client may try again
    // tus.
    TusMethodNotAllowed,
    TusVersion,  // Tus-Resumable is not 1.0.0
    TusBusy,     // another request is writing the upload
    TusChecksumTooLong,
    TusChecksumInvalid,
    TusChecksumAlgorithm,
    TusChecksumMismatch,  // 460: the piece was not kept
    TusConcatInvalid,
    TusConcatFinalBody,
    TusConcatNotAnUpload,
    TusConcatPartBusy,
    TusConcatPartGone,
    TusConcatPartUnfinished,
    TusConcatTooLong,
    TusConcatPartLength,
    TusLengthMissing,
    TusLengthInvalid,
    TusLengthDiffers,
    TusLengthBelowOffset,
    TusDeferLengthInvalid,
    TusCreationType,
    TusPatchType,
    TusBodyOverLength,  // a creation's body is longer than Upload-Length
    TusBodyPastLength,  // a piece goes past Upload-Length
    TusChunkTooLong,    // longer than [Resumable] MaxChunk
    TusOffsetMismatch,  // 409: not the upload's offset
    TusComplete,        // 409: the upload is complete
    TusCompleteBody,    // 413: content for an upload that is complete
    TusBodyBroke,
    // The IETF protocol.
    IetfMethodNotAllowed,
    IetfCompleteInvalid,     // a creation's Upload-Complete is not ?0 or ?1
    IetfCompleteMissing,     // an append's
    IetfLengthRequired,      // 411
    IetfLengthConflict,      // Upload-Length and Content-Length differ
    IetfContentOverLength,   // a creation's content is longer than Upload-Length
    IetfContentNotAtLength,  // an append does not end at the upload's length
    IetfContentPastLength,   // the content went past it
    IetfContentEndedEarly,   // Upload-Complete: ?1 before the length
    IetfLengthDiffers,
    IetfReprDigestInvalid,
    IetfContentDigestInvalid,
    IetfContentDigestMismatch,
    IetfReprDigestMismatch,
    IetfAppendSizeExceeded,  // longer than max-append-size
    IetfOffsetMismatch,      // 409 mismatching-upload-offset
    IetfCompleted,           // 409 completed-upload
    IetfBusy,                // 423, with Retry-After
    IetfAppendType,
    IetfBodyBroke,
    IetfDataLost,  // 410: the data file lost bytes its record counted; the upload is ended
};

struct ErrorRow {
    ProtocolError error = ProtocolError::NotFound;
    int status = 400;
    // What the client reads, in one line; empty: no text. "{offset}" and
    // "{expected}" stand for the offset the client sent and the upload's.
    std::string_view text;
    std::string_view label;    // lpszLogData, and so the server's counters and log
    std::string_view problem;  // the IETF problem type; empty: plain text
};

const ErrorRow& RowOf(ProtocolError error);

// The row's text with the offsets put in, and ended by a line break (empty
// for a row without text).
std::string ErrorText(const ErrorRow& row, int64_t sent = 0, int64_t expected = 0);

}  // namespace qxl
