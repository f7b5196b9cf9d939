// SPDX-License-Identifier: Apache-2.0
#include "intake/form_parser.h"

#include <algorithm>
#include <string>

#include "common/text.h"
#include "common/widths.h"
#include "intake/dump_reader.h"
#include "intake/field_value.h"
#include "intake/local_file.h"
#include "intake/part_checksum.h"
#include "intake/part_header.h"
#include "kit/ascii.h"

namespace qxl {
namespace {

class FormParse {
public:
    FormParse(Request& req, int dump, const PartRecording& keep, HeldFiles* held)
        : req_(req),
          keep_(keep),
          held_(keep.parts ? held : nullptr),
          reader_(req.bodyInMemory ? DumpReader(*req.bodyInMemory) : DumpReader(dump)),
          maxFiles_(req.policy().maxFiles),
          maxFields_(req.policy().maxFields) {}
    IntakeResult Run();

private:
    IntakeResult StoreFilePart(std::string_view name, std::string_view field);
    // The stretch from start to the delimiter's offset, the CR LF before it
    // included, or nullopt without a delimiter; hashed on the way when asked.
    std::optional<uint64_t> SkipFileData();
    void CollectField(std::string_view name);
    // With parts recorded: the field's value as sent, within what is left of
    // the fields' width.
    void RecordFieldLine(std::string_view line);
    // Passes over a part's header lines: lines are read while their text is
    // longer than 2 characters; the line that stops it is consumed too.
    void SkipHeaderLines();
    void AppendToFields(std::string_view text);

    Request& req_;
    const PartRecording keep_;
    HeldFiles* held_;  // where a file that awaits its scan is kept, when one is
    DumpReader reader_;
    std::string boundary_;
    std::optional<PartChecksum> checksum_;
    std::size_t recordedFieldBytes_ = 0;
    // Limits on the parts of one body; 0 or less means none.
    const int32_t maxFiles_;
    const int32_t maxFields_;
    int32_t files_ = 0;
    int32_t fields_ = 0;
};

bool Beyond(int32_t count, int32_t limit) { return limit > 0 && count > limit; }

IntakeResult FormParse::Run() {
    req_.Trace("Searching for field boundary...");
    std::optional<std::string_view> first = reader_.ReadLine(kFirstLineMax);
    if (!first) return IntakeResult::EmptyDump;
    boundary_ = std::string(BoundaryText(*first));
    req_.Trace("Mime boundary is: %s", "\r\n" + boundary_);
    req_.info.FormFields.clear();
    for (;;) {
        req_.Trace("Extracting Content-Disposition line...");
        std::optional<std::string_view> line = reader_.ReadLine(kLineMax);
        // A body without a single part (a file PUT as it is, a urlencoded
        // form) stored nothing and said nothing: that is no upload.
        if (!line)
            return files_ == 0 && fields_ == 0 ? IntakeResult::NotAForm : IntakeResult::Stored;
        req_.Trace("Extracting remote file name...");
        std::string_view text = LineText(*line);
        if (std::optional<std::string_view> file = ExtractFileName(text)) {
            if (Beyond(++files_, maxFiles_)) return IntakeResult::TooManyFiles;
            IntakeResult result = StoreFilePart(*file, ExtractFieldName(text).value_or(""));
            if (result != IntakeResult::Stored) return result;
        } else if (std::optional<std::string_view> field = ExtractFieldName(text)) {
            if (Beyond(++fields_, maxFields_)) return IntakeResult::TooManyFields;
            CollectField(*field);
        }
    }
}

IntakeResult FormParse::StoreFilePart(std::string_view name, std::string_view field) {
    req_.Trace("Remote file is: %s", name);
    req_.info.RemoteFilename = CutToWidth(RemoteBaseName(name), width::kRemoteFilename);
    UploadedFile* record = nullptr;
    if (keep_.parts) {
        record = &req_.parts.files.emplace_back();
        record->field = CutToWidth(field, width::kRemoteFilename);
        record->clientName = req_.info.RemoteFilename;
    }
    LocalFile local = CreateLocalFile(req_);
    if (!local.file) return local.result;
    SkipHeaderLines();

    const uint64_t start = reader_.Offset();
    std::optional<uint64_t> delimiter = SkipFileData();
    // The data ends at the CR LF in front of the delimiter line, whatever the
    // two bytes there are.
    if (!delimiter || *delimiter < start + 2) {
        // Without a delimiter that leaves room for that CR LF, the file
        // receives everything to the end of the body, and the outcome stage
        // sees NoDelimiter, or PositionError when the end would lie before
        // the data's start.
        const platform::BlockCopy rest = reader_.CopyTo(start, UINT64_MAX, local.file.Get());
        req_.space.Spent(rest.copied);
        if (!rest.ok()) return NameTakenAnswer(req_, IntakeResult::ShortWrite);
        return NameTakenAnswer(req_, delimiter ? IntakeResult::PositionError : IntakeResult::NoDelimiter);
    }
    const uint64_t length = *delimiter - 2 - start;
    platform::BlockCopy copy = reader_.CopyTo(start, length, local.file.Get());
    // On the volume now: its free space counts these bytes, the claim no more.
    req_.space.Spent(copy.copied);
    if (!copy.ok() || copy.copied != length) return NameTakenAnswer(req_, IntakeResult::ShortWrite);

    // The stored length is what the file says, not what was meant to go in.
    // Written from memory, it is what the writes took, every byte counted.
    uint64_t size = length;
    if (!req_.bodyInMemory) {
        platform::FilePosition end = platform::CurrentPosition(local.file.Get());
        if (end.error) return NameTakenAnswer(req_, IntakeResult::PositionError);
        size = end.offset;
    }
    const std::string digest = checksum_ ? checksum_->FinishHex() : std::string();
    const IntakeResult stored = held_ ? HoldLocalFile(req_, local) : StoreLocalFile(req_, local, digest);
    if (stored != IntakeResult::Stored) return stored;
    req_.info.LocalFilesize = CutToWidth(std::to_string(size), width::kLocalFilesize);
    if (checksum_) req_.info.FileSha256 = digest;
    if (record != nullptr) record->storedPath = req_.info.LocalFilename;
    if (held_) held_->emplace_back(req_.parts.files.size() - 1, std::move(local));
    // The next part is looked for from the CR LF in front of the delimiter.
    if (!reader_.SeekTo(start + size)) return IntakeResult::PositionError;
    if (record != nullptr) {
        record->size = size;
        record->sha256 = req_.info.FileSha256;
    }
    return IntakeResult::Stored;
}

std::optional<uint64_t> FormParse::SkipFileData() {
    if (!keep_.checksums) return reader_.SkipToLineStartingWith(boundary_, kLineMax);
    // A part that fails ends the parse, so the checksum holds nothing of an
    // earlier part here.
    if (!checksum_) checksum_.emplace();
    return reader_.SkipToLineStartingWith(boundary_, kLineMax,
                                          [this](std::string_view bytes) { checksum_->Add(bytes); });
}

void FormParse::CollectField(std::string_view name) {
    req_.Trace("Special form field reached.");
    req_.Trace("Field name: %s", name);
    if (!req_.info.FormFields.empty()) AppendToFields("&");
    AppendToFields(QueryEncode(name));
    AppendToFields("=");
    // Names count against the fields' budget as values do; once it is
    // spent, further fields are not recorded at all.
    const bool recorded = keep_.parts && recordedFieldBytes_ < width::kFormFields - 1;
    if (recorded) {
        const std::string_view kept = name.substr(0, width::kFormFields - 1 - recordedFieldBytes_);
        req_.parts.fields.push_back({std::string(kept), {}});
        recordedFieldBytes_ += kept.size();
    }
    SkipHeaderLines();
    FieldValue value;
    while (std::optional<std::string_view> line = reader_.ReadLine(kLineMax)) {
        std::string_view text = LineText(*line);
        if (IsDelimiterLine(text, boundary_)) {
            // The CR LF in front of the delimiter line belongs to the body.
            if (recorded && req_.parts.fields.back().value.ends_with("\r\n"))
                req_.parts.fields.back().value.resize(req_.parts.fields.back().value.size() - 2);
            return;
        }
        if (recorded) RecordFieldLine(*line);
        // The delimiter is still looked for once the fields are full.
        if (req_.info.FormFields.size() < width::kFormFields - 1) AppendToFields(value.Next(text));
    }
}

void FormParse::RecordFieldLine(std::string_view line) {
    // The same budget as FormFields: a body of one huge field costs no more
    // memory than the redirect's fields do.
    constexpr std::size_t kMax = width::kFormFields - 1;
    const std::size_t take = std::min(line.size(), kMax - recordedFieldBytes_);
    recordedFieldBytes_ += take;
    req_.parts.fields.back().value.append(line.substr(0, take));
}

void FormParse::SkipHeaderLines() {
    while (std::optional<std::string_view> line = reader_.ReadLine(kLineMax))
        if (LineText(*line).size() <= 2) return;
}

void FormParse::AppendToFields(std::string_view text) {
    AppendToFormFields(req_.info.FormFields, text);
}

}  // namespace

IntakeResult ParseForm(Request& req, platform::Fd& dump, const PartRecording& keep,
                       HeldFiles* held) {
    return FormParse(req, dump.Get(), keep, held).Run();
}

bool IsFormContentType(std::string_view contentType) {
    return IEquals(qxkit::TrimBlanks(contentType.substr(0, contentType.find(';'))),
                   "multipart/form-data");
}

}  // namespace qxl
