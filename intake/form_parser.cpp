#include "intake/form_parser.h"

#include <cstdio>
#include <string>

#include "common/text.h"
#include "common/widths.h"
#include "intake/dump_reader.h"
#include "intake/local_file.h"
#include "intake/part_header.h"
#include "platform/syscall.h"

namespace qxl {
namespace {

class FormParse {
public:
    FormParse(Request& req, int dump) : req_(req), reader_(dump) {}
    int Run();

private:
    int StoreFilePart(std::string_view name);
    void CollectField(std::string_view name);
    // Passes over a part's header lines: lines are read while their text is
    // longer than 2 characters; the line that stops it is consumed too.
    void SkipHeaderLines();
    void AppendToFields(std::string_view text);

    Request& req_;
    DumpReader reader_;
    std::string boundary_;
};

int FormParse::Run() {
    req_.Trace("Searching for field boundary...");
    std::optional<std::string_view> first = reader_.ReadLine(kFirstLineMax);
    if (!first) return intake::kEmptyDump;
    boundary_ = std::string(BoundaryText(*first));
    req_.Trace("Mime boundary is: %s", "\r\n" + boundary_);
    req_.info.FormFields.clear();
    for (;;) {
        req_.Trace("Extracting Content-Disposition line...");
        std::optional<std::string_view> line = reader_.ReadLine(kLineMax);
        if (!line) return intake::kStored;
        req_.Trace("Extracting remote file name...");
        std::string_view text = LineText(*line);
        if (std::optional<std::string_view> file = ExtractFileName(text)) {
            int result = StoreFilePart(*file);
            if (result != intake::kStored) return result;
        } else if (std::optional<std::string_view> field = ExtractFieldName(text)) {
            CollectField(*field);
        }
    }
}

int FormParse::StoreFilePart(std::string_view name) {
    req_.Trace("Remote file is: %s", name);
    req_.info.RemoteFilename = CutToWidth(RemoteBaseName(name), width::kRemoteFilename);
    LocalFile local = CreateLocalFile(req_);
    if (!local.file) return local.result;
    SkipHeaderLines();

    const uint64_t start = reader_.Offset();
    std::optional<uint64_t> delimiter = reader_.SkipToLineStartingWith(boundary_, kLineMax);
    // The data ends at the CR LF in front of the delimiter line, whatever the
    // two bytes there are.
    if (!delimiter || *delimiter < start + 2) {
        // Without a delimiter that leaves room for that CR LF, the file
        // receives everything to the end of the body, as it always has, and
        // the outcome stage sees 11 (no delimiter) or 9 (the end would lie
        // before the data's start).
        if (!reader_.CopyTo(start, UINT64_MAX, local.file.Get()).ok) return intake::kShortWrite;
        return delimiter ? intake::kPositionError : intake::kNoDelimiter;
    }
    const uint64_t length = *delimiter - 2 - start;
    BlockCopy copy = reader_.CopyTo(start, length, local.file.Get());
    if (!copy.ok || copy.copied != length) return intake::kShortWrite;

    // The stored length is what the file says, not what was meant to go in.
    off_t size = platform::SysSeek(local.file.Get(), 0, SEEK_CUR);
    if (size < 0) return intake::kPositionError;
    req_.info.LocalFilesize = CutToWidth(std::to_string(size), width::kLocalFilesize);
    local.file.Close();
    // The next part is looked for from the CR LF in front of the delimiter.
    if (!reader_.SeekTo(start + uint64_t(size))) return intake::kPositionError;
    return intake::kStored;
}

void FormParse::CollectField(std::string_view name) {
    req_.Trace("Special form field reached.");
    req_.Trace("Field name: %s", name);
    if (!req_.info.FormFields.empty()) AppendToFields("&");
    AppendToFields(name);
    AppendToFields("=");
    SkipHeaderLines();
    while (std::optional<std::string_view> line = reader_.ReadLine(kLineMax)) {
        std::string_view text = LineText(*line);
        if (IsDelimiterLine(text, boundary_)) return;
        // The delimiter is still looked for once the fields are full.
        if (req_.info.FormFields.size() < width::kFormFields - 1) AppendToFields(EscapeSpaces(text));
    }
}

void FormParse::SkipHeaderLines() {
    while (std::optional<std::string_view> line = reader_.ReadLine(kLineMax))
        if (LineText(*line).size() <= 2) return;
}

void FormParse::AppendToFields(std::string_view text) {
    std::string& fields = req_.info.FormFields;
    constexpr std::size_t kMax = width::kFormFields - 1;
    if (fields.size() < kMax) fields.append(text.substr(0, kMax - fields.size()));
}

}  // namespace

int ParseForm(Request& req, platform::Fd& dump) { return FormParse(req, dump.Get()).Run(); }

}  // namespace qxl
