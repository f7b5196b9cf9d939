// SPDX-License-Identifier: Apache-2.0
// Splits a multipart/form-data body into its parts as it arrives, piece by
// piece (pieces of any size; a delimiter may be split between them), with
// the lines, delimiters and results of ParseForm (intake/form_parser.h):
// each byte of a file part's data is written once, straight into an unnamed
// file of the target directory, and nothing is read back. Nothing is
// placed while the body comes: numbers, names and extension lists are
// judged, and files take their names, only once the body is complete
// (Finish), part by part in order, so a body cut short stores nothing and
// moves no counter, and a part refused there ends the parse as it would
// have ended it in a parse of the whole body.
//
// Into a bucket, a file part whose key is known as it begins
// (KeyKnownAtStart) goes up while it arrives once it needs more than one
// part (storage/streamed_upload.h); its placement completes that upload, and
// anything else (a refusal, a cut body, an earlier part refused) gives it up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "intake/field_value.h"
#include "intake/held_file.h"
#include "intake/intake_result.h"
#include "intake/part_checksum.h"
#include "platform/file.h"
#include "request/body_source.h"
#include "request/request.h"
#include "storage/streamed_upload.h"

namespace qxl {

// Unnamed files a body keeps open at once. The data of the parts beyond them
// is kept in memory, up to kKeptPartBytes for all of them, then in one
// shared unnamed file, and written (or copied) into each part's own file
// once the body is in.
inline constexpr std::size_t kOpenPartFiles = 64;
inline constexpr std::size_t kKeptPartBytes = 1 << 20;

class FormStream final : public BodySink {
public:
    // With `held` (and parts recorded), complete files are held for their
    // scan (HoldLocalFile) and added to `held` by Finish.
    FormStream(Request& req, const PartRecording& keep, HeldFiles* held);

    // false when a file part's write failed or fell short (a full volume):
    // Error() says why, and the upload ends as a dump's failed write ends it.
    bool Take(std::string_view piece) override;
    std::error_code Error() const { return error_; }
    // Bytes taken so far that went to no file and are held for none.
    uint64_t OtherBytes() const;

    // The body is complete: the end of the input for the parse, then the
    // parts placed in order. The parse's result, as ParseForm gives it for
    // the same body, with req.info and req.parts as it leaves them.
    IntakeResult Finish();

private:
    enum class State { FirstLine, PartLine, FileHeaders, FieldHeaders, FieldValue, FileData, FileToEnd, Done };

    // One file part as it came: its bytes in an unnamed file, or (a later
    // part, beyond kOpenPartFiles) in memory or at `sharedAt` in the shared
    // file.
    struct Part {
        std::string remoteName;
        platform::Fd data;
        bool later = false;
        std::string kept;      // a later part's bytes while memory holds them
        bool spilled = false;  // a later part's bytes are in the shared file
        bool lost = false;     // no file could take its bytes
        uint64_t sharedAt = 0;
        uint64_t size = 0;
        std::string sha256;
        std::string streamKey;  // the key it may go up under as it comes
        std::unique_ptr<StreamedUpload> stream;
        IntakeResult end = IntakeResult::Stored;  // NoDelimiter, PositionError when it ran to the end
        std::size_t formFields = 0;  // FormFields' length when it began
        std::size_t fields = 0;      // req.parts.fields' count then
    };

    // A stretch of the stream in up to two views: the bytes held from
    // earlier pieces, then the current piece.
    struct Window {
        std::string_view held;
        uint64_t heldAt;
        std::string_view piece;
        uint64_t pieceAt;
        uint64_t End() const { return pieceAt + piece.size(); }
    };

    void Feed(std::string_view bytes);
    // Gathers a line piece as ReadLine(maxChars) would deliver it; the
    // bytes used.
    std::size_t Gather(std::string_view bytes, std::size_t maxChars);
    void OnLine(std::string_view line);
    void EndOfInput();

    void StartFilePart(std::string_view name, std::string_view field);
    void StartField(std::string_view name);
    void FieldLine(std::string_view line);
    void AppendToFields(std::string_view text);

    void BeginFileData();
    // Passes a file part's data: what is certain to be data goes to its
    // file, the bytes that may still begin its delimiter are held. The rest
    // of `bytes` once the data ended in it (the stream from the CR LF in
    // front of the delimiter; what of that lay in the held bytes is put in
    // replay_ first).
    std::string_view FileData(std::string_view bytes);
    // The first candidate at or after decided_ below limit whose piece begins
    // with the boundary, in a buffer of the stream from `base` that holds
    // the bytes up to limit + boundary - 1.
    std::optional<uint64_t> Scan(const char* buffer, uint64_t base, uint64_t limit);
    std::string_view DataEnds(uint64_t at, const Window& window);
    void WriteData(uint64_t from, uint64_t to, const Window& window);
    void WriteFileBytes(std::string_view bytes);
    // The part's file holds more bytes: its upload is begun or fed.
    void Stream(Part& part);
    // A later part's bytes: kept in memory while the budget allows, else
    // written to the shared file; the descriptor to write them to, or -1.
    int KeepLater(Part& part, std::string_view bytes);
    void KeepHeld(const Window& window);

    IntakeResult Place(std::size_t index);

    Request& req_;
    PartRecording keep_;
    HeldFiles* held_;
    const int32_t maxFiles_;
    const int32_t maxFields_;
    State state_ = State::FirstLine;
    std::optional<IntakeResult> ended_;  // the parse's own end, before placement
    std::error_code error_;

    std::string line_;
    bool lineReady_ = false;
    uint64_t offset_ = 0;  // stream offset of the next byte the lines take
    uint64_t taken_ = 0;
    uint64_t fileBytes_ = 0;

    // The parse's findings, the request's once the body is complete.
    bool sawFirstLine_ = false;
    std::string formFields_;
    UploadParts found_;
    std::size_t firstRecord_ = 0;  // where the parts' records begin in req.parts.files

    std::string boundary_;
    int32_t files_ = 0;
    int32_t fields_ = 0;
    bool fieldRecorded_ = false;
    std::size_t recordedFieldBytes_ = 0;
    FieldValue fieldValue_;

    // The current file part's data, in stream offsets.
    uint64_t start_ = 0;      // its first byte
    uint64_t written_ = 0;    // bytes before this are in its file
    uint64_t decided_ = 0;    // no delimiter begins before this
    uint64_t lineStart_ = 0;  // where the line holding decided_ begins
    std::string hold_;        // the bytes from written_ not yet in its file
    std::string replay_;
    std::optional<PartChecksum> checksum_;

    std::vector<Part> parts_;
    platform::Fd shared_;
    uint64_t sharedSize_ = 0;
    std::size_t keptBytes_ = 0;  // the later parts' bytes in memory
};

}  // namespace qxl
