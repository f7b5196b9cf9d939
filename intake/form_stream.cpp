// SPDX-License-Identifier: Apache-2.0
#include "intake/form_stream.h"

#include <algorithm>
#include <cstring>
#include <string.h>  // memmem, memrchr: linear searches whatever the boundary
#include <utility>

#include "common/text.h"
#include "common/widths.h"
#include "config/config_keys.h"
#include "intake/form_parser.h"
#include "intake/local_file.h"
#include "intake/part_header.h"
#include "platform/block_copy.h"
#include "platform/directory.h"

namespace qxl {
namespace {

constexpr unsigned kPartFileMode = 0666;
constexpr unsigned kSharedFileMode = 0600;

bool Beyond(int32_t count, int32_t limit) { return limit > 0 && count > limit; }

}  // namespace

FormStream::FormStream(Request& req, const PartRecording& keep, HeldFiles* held)
    : req_(req),
      keep_(keep),
      held_(keep.parts ? held : nullptr),
      maxFiles_(req.policy().maxFiles),
      maxFields_(req.policy().maxFields) {}

uint64_t FormStream::OtherBytes() const {
    const uint64_t held = state_ == State::FileData ? hold_.size() : 0;
    return taken_ - fileBytes_ - held;
}

bool FormStream::Take(std::string_view piece) {
    if (error_) return false;
    taken_ += piece.size();
    Feed(piece);
    return !error_;
}

void FormStream::Feed(std::string_view bytes) {
    while (!bytes.empty() && !error_) {
        switch (state_) {
            case State::Done: return;  // the parse has ended: the rest is looked at no more
            case State::FileToEnd:
                WriteFileBytes(bytes);
                return;
            case State::FileData: {
                bytes = FileData(bytes);
                if (!replay_.empty()) {
                    const std::string replay = std::move(replay_);
                    replay_.clear();
                    Feed(replay);
                }
                break;
            }
            default: {
                const std::size_t used = Gather(bytes, state_ == State::FirstLine ? kFirstLineMax : kLineMax);
                bytes.remove_prefix(used);
                offset_ += used;
                if (lineReady_) {
                    lineReady_ = false;
                    const std::string line = std::move(line_);
                    line_.clear();
                    OnLine(line);
                }
            }
        }
    }
}

std::size_t FormStream::Gather(std::string_view bytes, std::size_t maxChars) {
    const std::string_view look = bytes.substr(0, maxChars - line_.size());
    const std::size_t lf = look.find('\n');
    const std::size_t take = lf == std::string_view::npos ? look.size() : lf + 1;
    line_.append(look.substr(0, take));
    lineReady_ = lf != std::string_view::npos || line_.size() == maxChars;
    return take;
}

void FormStream::OnLine(std::string_view line) {
    const std::string_view text = LineText(line);
    switch (state_) {
        case State::FirstLine:
            boundary_ = std::string(BoundaryText(line));
            sawFirstLine_ = true;
            state_ = State::PartLine;
            return;
        case State::PartLine:
            if (std::optional<std::string_view> file = ExtractFileName(text)) {
                if (Beyond(++files_, maxFiles_)) {
                    ended_ = IntakeResult::TooManyFiles;
                    state_ = State::Done;
                    return;
                }
                StartFilePart(*file, ExtractFieldName(text).value_or(""));
            } else if (std::optional<std::string_view> field = ExtractFieldName(text)) {
                if (Beyond(++fields_, maxFields_)) {
                    ended_ = IntakeResult::TooManyFields;
                    state_ = State::Done;
                    return;
                }
                StartField(*field);
            }
            return;
        case State::FileHeaders:
            if (text.size() <= 2) BeginFileData();
            return;
        case State::FieldHeaders:
            if (text.size() <= 2) state_ = State::FieldValue;
            return;
        case State::FieldValue:
            FieldLine(line);
            return;
        default: return;
    }
}

void FormStream::StartFilePart(std::string_view name, std::string_view field) {
    Part& part = parts_.emplace_back();
    part.remoteName = CutToWidth(RemoteBaseName(name), width::kRemoteFilename);
    part.formFields = formFields_.size();
    part.fields = found_.fields.size();
    if (keep_.parts) {
        UploadedFile& record = found_.files.emplace_back();
        record.field = CutToWidth(field, width::kRemoteFilename);
        record.clientName = part.remoteName;
    }
    // Unnamed until the body is whole: a crash or a body cut short leaves
    // nothing behind.
    const std::string& dir = req_.info.TargetDirectory;
    if (parts_.size() <= kOpenPartFiles) part.data = platform::CreateUnnamedIn(req_.subDirectory, dir, kPartFileMode).fd;
    // Without a file of its own (beyond the open files, or none could be
    // made now: no descriptor left), it goes the later parts' way.
    part.later = !part.data;
    if (part.data && held_ == nullptr) part.streamKey = KeyKnownAtStart(req_, part.remoteName);
    state_ = State::FileHeaders;
}

void FormStream::StartField(std::string_view name) {
    if (!formFields_.empty()) AppendToFields("&");
    AppendToFields(QueryEncode(name));
    AppendToFields("=");
    // Names count against the fields' budget as values do; once it is
    // spent, further fields are not recorded at all.
    fieldRecorded_ = keep_.parts && recordedFieldBytes_ < width::kFormFields - 1;
    if (fieldRecorded_) {
        const std::string_view kept = name.substr(0, width::kFormFields - 1 - recordedFieldBytes_);
        found_.fields.push_back({std::string(kept), {}});
        recordedFieldBytes_ += kept.size();
    }
    fieldValue_ = FieldValue();
    state_ = State::FieldHeaders;
}

void FormStream::FieldLine(std::string_view line) {
    const std::string_view text = LineText(line);
    if (IsDelimiterLine(text, boundary_)) {
        // The CR LF in front of the delimiter line belongs to the body.
        if (fieldRecorded_ && found_.fields.back().value.ends_with("\r\n"))
            found_.fields.back().value.resize(found_.fields.back().value.size() - 2);
        state_ = State::PartLine;
        return;
    }
    if (fieldRecorded_) {
        constexpr std::size_t kMax = width::kFormFields - 1;
        const std::size_t take = std::min(line.size(), kMax - recordedFieldBytes_);
        recordedFieldBytes_ += take;
        found_.fields.back().value.append(line.substr(0, take));
    }
    // The delimiter is still looked for once the fields are full.
    if (formFields_.size() < width::kFormFields - 1) AppendToFields(fieldValue_.Next(text));
}

void FormStream::AppendToFields(std::string_view text) { AppendToFormFields(formFields_, text); }

void FormStream::BeginFileData() {
    start_ = written_ = decided_ = lineStart_ = offset_;
    hold_.clear();
    // A streamed part's digest is recorded with its object.
    if (keep_.checksums || !parts_.back().streamKey.empty())
        checksum_.emplace();
    else
        checksum_.reset();
    state_ = State::FileData;
}

std::optional<uint64_t> FormStream::Scan(const char* buffer, uint64_t base, uint64_t limit) {
    // Pieces begin after every LF and every kLineMax bytes along a line
    // without one; a match counts only on a piece start. The search looks
    // for the boundary itself and tests where a match sits; after a match
    // inside a piece it goes on from the next piece start, so a body of near
    // matches costs no search per byte.
    const std::size_t size = boundary_.size();
    uint64_t at = decided_;
    while (at < limit) {
        const char* from = buffer + (at - base);
        const void* hit = ::memmem(from, std::size_t(limit - at) + size - 1, boundary_.data(), size);
        const uint64_t examined = hit != nullptr ? at + uint64_t(static_cast<const char*>(hit) - from) : limit;
        if (const void* lf = ::memrchr(from, '\n', std::size_t(examined - at)))
            lineStart_ = at + uint64_t(static_cast<const char*>(lf) - from) + 1;
        at = examined;
        if (hit == nullptr) break;
        const uint64_t intoLine = at - lineStart_;
        if (intoLine % kLineMax == 0) {
            decided_ = at;
            return at;
        }
        const uint64_t nextPiece = lineStart_ + (intoLine / kLineMax + 1) * kLineMax;
        const std::size_t reach = std::size_t(std::min(nextPiece, limit) - at);
        const char* here = buffer + (at - base);
        if (const void* lf = std::memchr(here, '\n', reach)) {
            at += uint64_t(static_cast<const char*>(lf) - here) + 1;
            lineStart_ = at;
        } else {
            at += reach;
        }
    }
    decided_ = std::max(decided_, limit);
    return std::nullopt;
}

void FormStream::WriteData(uint64_t from, uint64_t to, const Window& window) {
    if (to <= from) return;
    if (from < window.pieceAt) {
        const uint64_t end = std::min(to, window.pieceAt);
        WriteFileBytes(window.held.substr(std::size_t(from - window.heldAt), std::size_t(end - from)));
        from = end;
    }
    if (from < to) WriteFileBytes(window.piece.substr(std::size_t(from - window.pieceAt), std::size_t(to - from)));
    written_ = to;
}

void FormStream::KeepHeld(const Window& window) {
    // What of the window lies past written_, for the next piece.
    std::string kept;
    if (written_ < window.pieceAt) kept.assign(window.held.substr(std::size_t(written_ - window.heldAt)));
    kept.append(window.piece.substr(std::size_t(std::max(written_, window.pieceAt) - window.pieceAt)));
    hold_ = std::move(kept);
}

std::string_view FormStream::DataEnds(uint64_t at, const Window& window) {
    Part& part = parts_.back();
    if (at < start_ + 2) {
        // The delimiter leaves no room for the CR LF in front of it: the
        // file takes everything to the end of the body (PositionError).
        WriteData(written_, window.End(), window);
        hold_.clear();
        state_ = State::FileToEnd;
        return {};
    }
    WriteData(written_, at - 2, window);
    if (error_) return {};
    if (checksum_) {
        // The two bytes in front of the delimiter close what the checksum
        // saw, as they close the stretch a search over the whole body passes.
        std::string tail;
        for (uint64_t i = at - 2; i < at; ++i)
            tail += i < window.pieceAt ? window.held[std::size_t(i - window.heldAt)]
                                       : window.piece[std::size_t(i - window.pieceAt)];
        checksum_->Add(tail);
        part.sha256 = checksum_->FinishHex();
    }
    part.size = at - 2 - start_;
    if (part.stream) part.stream->Ended(part.size);
    // The next part is looked for from the CR LF in front of the delimiter.
    state_ = State::PartLine;
    offset_ = at - 2;
    std::string_view rest = window.piece;
    // (window.held is hold_ itself: taken before it is emptied.)
    if (at - 2 < window.pieceAt) replay_.assign(window.held.substr(std::size_t(at - 2 - window.heldAt)));
    else rest.remove_prefix(std::size_t(at - 2 - window.pieceAt));
    hold_.clear();
    return rest;
}

std::string_view FormStream::FileData(std::string_view bytes) {
    const Window window{hold_, written_, bytes, written_ + hold_.size()};
    if (boundary_.empty()) {
        // An empty boundary begins every piece: the data's first byte.
        return DataEnds(start_, window);
    }
    const std::size_t size = boundary_.size();
    // Matches that begin in the held bytes: looked for in a copy of them
    // with just enough of the piece to finish each.
    if (!hold_.empty()) {
        std::string joined = hold_;
        joined.append(bytes.substr(0, size - 1));
        const uint64_t joinedEnd = written_ + joined.size();
        if (joined.size() >= size) {
            const uint64_t limit = std::min(window.pieceAt, joinedEnd - size + 1);
            if (limit > decided_) {
                if (std::optional<uint64_t> at = Scan(joined.data(), written_, limit)) return DataEnds(*at, window);
            }
        }
    }
    // Matches that begin in the piece and end in it.
    if (window.End() >= decided_ + size) {
        const uint64_t limit = window.End() - size + 1;
        if (limit > decided_) {
            if (decided_ < window.pieceAt) decided_ = window.pieceAt;
            if (std::optional<uint64_t> at = Scan(bytes.data(), window.pieceAt, limit)) return DataEnds(*at, window);
        }
    }
    // Everything in front of the undecided bytes and the CR LF that may come
    // before them is data.
    if (decided_ >= start_ + 2) WriteData(written_, std::max(written_, decided_ - 2), window);
    KeepHeld(window);
    return {};
}

void FormStream::WriteFileBytes(std::string_view bytes) {
    if (bytes.empty()) return;
    Part& part = parts_.back();
    if (checksum_ && state_ == State::FileData) checksum_->Add(bytes);
    fileBytes_ += bytes.size();
    part.size += bytes.size();
    // A part no file could be made for is refused once the body is in.
    const int fd = part.lost ? -1 : part.later ? KeepLater(part, bytes) : part.data.Get();
    if (fd < 0) return;
    const platform::IoResult written = platform::WriteAll(fd, bytes.data(), bytes.size());
    // A full volume or quota ends the upload here, as it ends a dump's write.
    if (written.error || written.bytes != bytes.size())
        error_ = written.error ? written.error : std::make_error_code(std::errc::no_space_on_device);
    else if (!part.streamKey.empty())
        Stream(part);
}

void FormStream::Stream(Part& part) {
    if (!part.stream) {
        // A file of one part goes up in one PUT once it is judged.
        if (part.size <= req_.store.partSize) return;
        platform::Fd reader = platform::Duplicate(part.data.Get());
        try {
            if (reader)
                part.stream =
                    std::make_unique<StreamedUpload>(req_.store, part.streamKey, std::move(reader));
        } catch (const std::exception&) {
        }
        // Not streamed: stored whole once the body is in.
        if (!part.stream) {
            part.streamKey.clear();
            return;
        }
    }
    part.stream->Grew(part.size);
}

int FormStream::KeepLater(Part& part, std::string_view bytes) {
    if (!part.spilled && keptBytes_ + bytes.size() <= kKeptPartBytes) {
        part.kept.append(bytes);
        keptBytes_ += bytes.size();
        return -1;
    }
    if (!part.spilled) {
        if (!shared_)
            shared_ = platform::CreateUnnamedIn(req_.subDirectory, req_.info.TargetDirectory, kSharedFileMode).fd;
        if (!shared_) {
            part.lost = true;
            return -1;
        }
        part.spilled = true;
        part.sharedAt = sharedSize_;
        const std::string kept = std::move(part.kept);
        part.kept = std::string();
        keptBytes_ -= kept.size();
        sharedSize_ += kept.size();
        const platform::IoResult written = platform::WriteAll(shared_.Get(), kept.data(), kept.size());
        if (written.error || written.bytes != kept.size()) {
            error_ = written.error ? written.error : std::make_error_code(std::errc::no_space_on_device);
            return -1;
        }
    }
    sharedSize_ += bytes.size();
    return shared_.Get();
}

void FormStream::EndOfInput() {
    // A line the body ends in is a line as well.
    if (!line_.empty() && state_ != State::FileData && state_ != State::FileToEnd && state_ != State::Done) {
        const std::string line = std::move(line_);
        line_.clear();
        OnLine(line);
    }
    switch (state_) {
        case State::FirstLine: ended_ = IntakeResult::EmptyDump; break;
        case State::FileHeaders:
        case State::FileData: {
            // No delimiter: the file receives everything to the end.
            if (state_ == State::FileHeaders) BeginFileData();
            const Window window{hold_, written_, {}, written_ + hold_.size()};
            WriteData(written_, window.End(), window);
            hold_.clear();
            parts_.back().end = IntakeResult::NoDelimiter;
            break;
        }
        case State::FileToEnd: parts_.back().end = IntakeResult::PositionError; break;
        case State::Done: break;
        default:
            // A body without a single part (a file PUT as it is, a
            // urlencoded form) stored nothing and said nothing: no upload.
            ended_ = files_ == 0 && fields_ == 0 ? IntakeResult::NotAForm : IntakeResult::Stored;
    }
    state_ = State::Done;
}

IntakeResult FormStream::Finish() {
    EndOfInput();
    // What the parse found is the request's only now: an upload that ends
    // before its body is complete has parsed nothing.
    if (sawFirstLine_) req_.info.FormFields = std::move(formFields_);
    firstRecord_ = req_.parts.files.size();
    for (UploadedFile& file : found_.files) req_.parts.files.push_back(std::move(file));
    for (auto& field : found_.fields) req_.parts.fields.push_back(std::move(field));
    const std::size_t firstField = req_.parts.fields.size() - found_.fields.size();
    // Uploads begun for parts that are not stored are given up before the
    // answer.
    struct GiveUp {
        std::vector<Part>& parts;
        ~GiveUp() {
            for (Part& part : parts) part.stream.reset();
        }
    } giveUp{parts_};
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (const IntakeResult placed = Place(i); placed != IntakeResult::Stored) {
            // The parse of the whole body would have ended at this part:
            // what came after it was never read.
            const Part& part = parts_[i];
            req_.info.FormFields.resize(part.formFields);
            if (keep_.parts) {
                req_.parts.fields.resize(firstField + part.fields);
                req_.parts.files.resize(firstRecord_ + i + 1);
            }
            return placed;
        }
    }
    return ended_.value_or(IntakeResult::Stored);
}

IntakeResult FormStream::Place(std::size_t index) {
    Part& part = parts_[index];
    req_.info.RemoteFilename = part.remoteName;
    LocalFile local = part.later && !part.lost ? CreateLocalFile(req_) : AdoptLocalFile(req_, std::move(part.data));
    if (!local.file) return local.result;
    // A part the body ended in: its file goes, as the parse's would.
    if (part.end != IntakeResult::Stored) return NameTakenAnswer(req_, part.end);
    if (part.later && part.spilled) {
        const platform::BlockCopy copy = platform::CopyBlocks(shared_.Get(), part.sharedAt, part.size, local.file.Get());
        if (!copy.ok() || copy.copied != part.size) return NameTakenAnswer(req_, IntakeResult::ShortWrite);
    } else if (part.later) {
        const platform::IoResult written = platform::WriteAll(local.file.Get(), part.kept.data(), part.kept.size());
        if (written.error || written.bytes != part.kept.size()) return NameTakenAnswer(req_, IntakeResult::ShortWrite);
    }
    const IntakeResult stored = held_ ? HoldLocalFile(req_, local)
                                      : StoreLocalFile(req_, local, part.sha256, part.stream.get());
    if (stored != IntakeResult::Stored) return stored;
    req_.info.LocalFilesize = CutToWidth(std::to_string(part.size), width::kLocalFilesize);
    if (keep_.checksums) req_.info.FileSha256 = part.sha256;
    if (keep_.parts) {
        UploadedFile& record = req_.parts.files[firstRecord_ + index];
        record.storedPath = req_.info.LocalFilename;
        record.size = part.size;
        record.sha256 = req_.info.FileSha256;
    }
    if (held_) held_->emplace_back(firstRecord_ + index, std::move(local));
    return IntakeResult::Stored;
}

}  // namespace qxl
