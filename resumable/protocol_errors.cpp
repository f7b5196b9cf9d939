// SPDX-License-Identifier: Apache-2.0
#include "resumable/protocol_errors.h"

#include <array>

namespace qxl {
namespace {

using E = ProtocolError;

// Maps a ProtocolError to its HTTP status, the text a client reads, a label and a problem type.
// The table is built at compile time, where Complete() checks that a row's index equals its
// enumerator's value. RowOf relies on exactly that, as it indexes the table with no search and no
// bounds check. ErrorText then makes the body text from a row, putting in the offsets where the
// text has places for them. The constant table is the only thing shared, so the two functions need
// no locking and no setup.
constexpr std::string_view kInconsistentLength = "inconsistent-upload-length";

// The columns are the enumerator, the status, the text, the label and the problem type, which is
// set only in some Ietf rows. An empty text, as for NotFound, makes ErrorText return an empty
// string. Texts may repeat where labels may not: TusComplete and TusCompleteBody say the same with
// 409 and 413. The array's size is deduced from the rows, so a forgotten row is no error here; it
// shows up in Complete().
constexpr std::array kRows{
    ErrorRow{E::NotFound, 404, "", "upload-not-found", ""},
    ErrorRow{E::OtherUser, 403, "the upload belongs to another user", "upload-other-user", ""},
    ErrorRow{E::Expired, 410, "the upload has expired", "upload-expired", ""},
    ErrorRow{E::MetadataTooLong, 400, "Upload-Metadata is too long", "upload-metadata-too-long", ""},
    ErrorRow{E::MetadataInvalid, 400, "Upload-Metadata is not a list of keys and base64 values",
             "upload-metadata-invalid", ""},
    ErrorRow{E::OffsetMissing, 400, "Upload-Offset is missing", "upload-offset-missing", ""},
    ErrorRow{E::OffsetInvalid, 400, "Upload-Offset is not a byte count", "upload-offset-invalid", ""},
    ErrorRow{E::DataNotOpened, 500, "the upload's data file cannot be opened; try again later",
             "upload-data-not-opened", ""},

    ErrorRow{E::TusMethodNotAllowed, 405, "", "tus-method-not-allowed", ""},
    ErrorRow{E::TusVersion, 412, "Tus-Resumable must be 1.0.0", "tus-version", ""},
    ErrorRow{E::TusBusy, 423, "another request is writing this upload", "tus-busy", ""},
    ErrorRow{E::TusChecksumTooLong, 400, "Upload-Checksum is too long", "tus-checksum-too-long", ""},
    ErrorRow{E::TusChecksumInvalid, 400, "Upload-Checksum is not an algorithm and a base64 digest",
             "tus-checksum-invalid", ""},
    ErrorRow{E::TusChecksumAlgorithm, 400, "Upload-Checksum names an algorithm that is not offered",
             "tus-checksum-algorithm", ""},
    ErrorRow{E::TusChecksumMismatch, 460, "the piece does not match Upload-Checksum; it was not kept",
             "tus-checksum-mismatch", ""},
    ErrorRow{E::TusConcatInvalid, 400, "Upload-Concat is not \"partial\" or \"final;\" and the parts' URLs",
             "tus-concat-invalid", ""},
    ErrorRow{E::TusConcatFinalBody, 400, "a final upload of a concatenation carries no body",
             "tus-concat-final-body", ""},
    ErrorRow{E::TusConcatNotAnUpload, 400, "Upload-Concat names something that is no upload of this store",
             "tus-concat-not-an-upload", ""},
    ErrorRow{E::TusConcatPartBusy, 423, "a part is still being written", "tus-concat-part-busy", ""},
    ErrorRow{E::TusConcatPartGone, 404, "a part of the concatenation is gone", "tus-concat-part-gone", ""},
    ErrorRow{E::TusConcatPartUnfinished, 400, "a part of the concatenation is not a finished partial upload",
             "tus-concat-part-unfinished", ""},
    ErrorRow{E::TusConcatTooLong, 413, "the parts are too long together", "tus-concat-too-long", ""},
    ErrorRow{E::TusConcatPartLength, 400, "a part of a concatenation needs its Upload-Length",
             "tus-concat-part-length", ""},
    ErrorRow{E::TusLengthMissing, 400, "Upload-Length is missing", "tus-length-missing", ""},
    ErrorRow{E::TusLengthInvalid, 400, "Upload-Length is not a byte count", "tus-length-invalid", ""},
    ErrorRow{E::TusLengthDiffers, 400, "Upload-Length differs from the upload's", "tus-length-differs", ""},
    ErrorRow{E::TusLengthBelowOffset, 400, "Upload-Length is below the upload's offset",
             "tus-length-below-offset", ""},
    ErrorRow{E::TusDeferLengthInvalid, 400, "Upload-Defer-Length must be 1", "tus-defer-length-invalid", ""},
    ErrorRow{E::TusCreationType, 415,
             "a creation with data needs Content-Type: application/offset+octet-stream", "tus-creation-type", ""},
    ErrorRow{E::TusPatchType, 415, "a PATCH needs Content-Type: application/offset+octet-stream",
             "tus-patch-type", ""},
    ErrorRow{E::TusBodyOverLength, 413, "the body is longer than Upload-Length", "tus-body-over-length", ""},
    ErrorRow{E::TusBodyPastLength, 413, "the body goes past Upload-Length", "tus-body-past-length", ""},
    ErrorRow{E::TusChunkTooLong, 413, "the body is longer than MaxChunk", "tus-chunk-too-long", ""},
    ErrorRow{E::TusOffsetMismatch, 409, "Upload-Offset {offset} is not the upload's offset {expected}",
             "tus-offset-mismatch", ""},
    ErrorRow{E::TusComplete, 409, "the upload is complete", "tus-complete", ""},
    ErrorRow{E::TusCompleteBody, 413, "the upload is complete", "tus-complete-body", ""},
    ErrorRow{E::TusBodyBroke, 400, "the body broke off", "tus-body-broke", ""},

    ErrorRow{E::IetfMethodNotAllowed, 405, "", "ietf-method-not-allowed", ""},
    ErrorRow{E::IetfCompleteInvalid, 400, "Upload-Complete is not ?0 or ?1", "ietf-complete-invalid", ""},
    ErrorRow{E::IetfCompleteMissing, 400, "Upload-Complete is missing or not ?0 or ?1", "ietf-complete-missing",
             ""},
    ErrorRow{E::IetfLengthRequired, 411,
             "a resumable upload needs Upload-Length, or Upload-Complete: ?1 with Content-Length",
             "ietf-length-required", ""},
    ErrorRow{E::IetfLengthConflict, 400, "Upload-Length and the content's length differ", "ietf-length-conflict",
             kInconsistentLength},
    ErrorRow{E::IetfContentOverLength, 400, "the content is longer than Upload-Length",
             "ietf-content-over-length", kInconsistentLength},
    ErrorRow{E::IetfContentNotAtLength, 400, "the content does not end at the upload's length",
             "ietf-content-not-at-length", kInconsistentLength},
    ErrorRow{E::IetfContentPastLength, 400, "the content goes past the upload's length",
             "ietf-content-past-length", kInconsistentLength},
    ErrorRow{E::IetfContentEndedEarly, 400, "the content ended early", "ietf-content-ended-early",
             kInconsistentLength},
    ErrorRow{E::IetfLengthDiffers, 400, "Upload-Length differs from the upload's", "ietf-length-differs",
             kInconsistentLength},
    ErrorRow{E::IetfReprDigestInvalid, 400, "Repr-Digest has no sha-256 of 32 bytes", "ietf-repr-digest-invalid",
             ""},
    ErrorRow{E::IetfContentDigestInvalid, 400, "Content-Digest has no sha-256 of 32 bytes",
             "ietf-content-digest-invalid", ""},
    ErrorRow{E::IetfContentDigestMismatch, 400, "the content does not match Content-Digest; it was not kept",
             "ietf-content-digest-mismatch", ""},
    ErrorRow{E::IetfReprDigestMismatch, 400, "the upload does not match Repr-Digest; it was not kept",
             "ietf-repr-digest-mismatch", ""},
    ErrorRow{E::IetfAppendSizeExceeded, 413, "the content is longer than max-append-size",
             "ietf-append-size-exceeded", ""},
    ErrorRow{E::IetfOffsetMismatch, 409, "offset from request does not match offset of resource",
             "ietf-offset-mismatch", "mismatching-upload-offset"},
    ErrorRow{E::IetfCompleted, 409, "the upload is complete", "ietf-completed", "completed-upload"},
    ErrorRow{E::IetfBusy, 423, "another request is still writing this upload; retry shortly", "ietf-busy", ""},
    ErrorRow{E::IetfAppendType, 415, "an append needs Content-Type: application/partial-upload",
             "ietf-append-type", ""},
    ErrorRow{E::IetfBodyBroke, 400, "the content broke off", "ietf-body-broke", ""},
};

// Every error has its row, in the order of the enum, and no label is used
// twice: the counters tell every row from every other.
constexpr bool Complete() {
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        // Catches a row left out, added or swapped before the end of the table. Without the
        // TusBusy row, for example, index 10 would hold TusChecksumTooLong, whose value is 11, and
        // the check would fail there. An empty label is refused too, because the counters could
        // not name such a row.
        if (kRows[i].error != ProtocolError(i) || kRows[i].label.empty()) return false;
        // Starting at i + 1 compares each pair of labels once and never a row with itself. The
        // quadratic cost is paid by the compiler, not at run time.
        for (std::size_t j = i + 1; j < kRows.size(); ++j)
            if (kRows[i].label == kRows[j].label) return false;
    }
    // The loop sees only rows that exist, so rows missing at the end need this count. It takes
    // IetfBodyBroke as the last enumerator: an error added after it must take its place here, or
    // the count would still hold with the new row missing.
    return std::size_t(ProtocolError::IetfBodyBroke) + 1 == kRows.size();
}
// Makes a mismatch between enum and table stop the build, which is what allows RowOf to go without
// a check of its own.
static_assert(Complete(), "one row per ProtocolError, in its order, each with a label of its own");

// Puts the number in place of the first occurrence of name, braces included. A text without that
// name stays as it is, so ErrorText can call this for any row.
void Replace(std::string& text, std::string_view name, int64_t value) {
    if (const std::size_t at = text.find(name); at != std::string::npos)
        text.replace(at, name.size(), std::to_string(value));
}

}  // namespace

// The cast is a valid index only for a real enumerator; a number cast to ProtocolError from
// elsewhere could read past the table. The reference points into the constant table, so it stays
// valid for the whole run and the caller frees nothing.
const ErrorRow& RowOf(ProtocolError error) { return kRows[std::size_t(error)]; }

// The offsets matter only to a text that names them, as TusOffsetMismatch does: sent 5 and
// expected 10 give "Upload-Offset 5 is not the upload's offset 10" and a newline. For other rows
// both numbers are ignored.
std::string ErrorText(const ErrorRow& row, int64_t sent, int64_t expected) {
    // Returns before the newline is added, so a row without text gives a truly empty string rather
    // than a blank line.
    if (row.text.empty()) return {};
    // Works on a copy, since the table's text is constant and shared by all calls.
    std::string text(row.text);
    // The order of the two replacements does not matter: what the first one inserts is a decimal
    // number, which can never contain the other placeholder.
    Replace(text, "{offset}", sent);
    Replace(text, "{expected}", expected);
    return text + "\n";
}

}  // namespace qxl
