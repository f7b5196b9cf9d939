// SPDX-License-Identifier: Apache-2.0
// The multipart parse as first designed, kept as the oracle for the linear
// parser in intake/form_parser: every file part copies the whole rest of the
// dump into its local file in 16384-byte blocks, reads the copy back line by
// line up to the delimiter, moves back over the delimiter line and its CR LF,
// and cuts the file there. Written with stdio, step by step, and used only by
// tests and the fuzz target.
//
// It shares CreateLocalFile, StoreLocalFile and FieldValue with the product
// (placement and escaping are not what it checks) and applies the product's
// choices where the first design left things open or plainly broke:
// FormFields stops at its width instead of overflowing, the move back counts
// every byte of the delimiter line, a NUL byte inside it included, a part
// that fails leaves no file, an empty file input (filename="" and the line
// end) is a plain field, and a body without any part is NotAForm.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/text.h"
#include "common/upload_info.h"
#include "common/widths.h"
#include "intake/field_value.h"
#include "intake/local_file.h"
#include "request/request.h"

namespace qxl::test {
namespace reference {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// fgets with a buffer of max + 1 bytes, keeping the true byte count.
inline bool GetLine(std::string& line, std::size_t max, std::FILE* f) {
    line.clear();
    int c;
    while (line.size() < max && (c = std::fgetc(f)) != EOF) {
        line += char(c);
        if (c == '\n') break;
    }
    return !line.empty();
}

// What strcpy would keep of a buffer: up to the first NUL.
inline std::string Str(const std::string& s) { return s.substr(0, s.find('\0')); }

inline bool Extract(const std::string& text, const char* marker, const char* stops,
                    std::string& out) {
    std::size_t p = text.find(marker);
    if (p == std::string::npos) return false;
    p += std::char_traits<char>::length(marker);
    while (p < text.size() && std::strchr(stops, text[p]) != nullptr) ++p;
    std::size_t start = p;
    while (p < text.size() && std::strchr(stops, text[p]) == nullptr) ++p;
    out = text.substr(start, p - start);
    return !out.empty();
}

inline void Append(std::string& fields, const std::string& text) {
    if (fields.size() >= width::kFormFields - 1) return;
    fields += text;
    if (fields.size() > width::kFormFields - 1) {
        fields.resize(width::kFormFields - 1);
        // An escape cut in two is dropped whole.
        std::size_t percent = fields.rfind('%');
        if (percent != std::string::npos && fields.size() - percent < 3) fields.resize(percent);
    }
}

}  // namespace reference

inline IntakeResult ReferenceParseForm(Request& req, const std::string& dumpPath) {
    using namespace reference;
    File dump(std::fopen(dumpPath.c_str(), "rb"), &std::fclose);
    if (!dump) throw std::runtime_error("cannot open the dump file " + dumpPath);
    std::string line;
    if (!GetLine(line, 509, dump.get())) return IntakeResult::EmptyDump;
    std::string first = Str(line);
    first = first.substr(0, first.find('\r'));
    first = first.substr(0, first.find('\n'));
    const std::string pattern = "\r\n" + first;
    auto isDelimiter = [&](const std::string& l) {
        return ("\r\n" + Str(l)).find(pattern) != std::string::npos;
    };
    UploadInfo& info = req.info;
    info.FormFields.clear();
    IntakeResult result = IntakeResult::Stored;
    bool anyPart = false;
    for (;;) {
        if (!GetLine(line, 16383, dump.get())) return anyPart ? result : IntakeResult::NotAForm;
        std::string text = Str(line), name;
        const bool fileNamed = Extract(text, "filename=", "\"", name) &&
                               name.find_first_not_of("\r\n") != std::string::npos;
        if (fileNamed || Extract(text, "name=", " \"", name)) anyPart = true;
        if (fileNamed) {
            std::size_t cut = name.rfind('\\');
            if (cut != std::string::npos) name = name.substr(cut + 1);
            cut = name.rfind('/');
            if (cut != std::string::npos) name = name.substr(cut + 1);
            info.RemoteFilename = CutToWidth(name, width::kRemoteFilename);
            LocalFile created = CreateLocalFile(req);
            if (!created.file) return created.result;
            // A taken name is refused before anything is written.
            if (std::filesystem::exists(std::filesystem::symlink_status(info.LocalFilename)))
                return IntakeResult::FileExists;
            // Written through its own stream on the created file, which may
            // have no name yet.
            File local(::fdopen(::dup(created.file.Get()), "w+b"), &std::fclose);
            if (!local) return IntakeResult::CannotCreate;

            while (GetLine(line, 16383, dump.get()) && Str(line).size() > 2) {
            }
            long start = std::ftell(dump.get());
            if (start < 0) return IntakeResult::PositionError;
            char block[16384];
            std::size_t n;
            while ((n = std::fread(block, 1, sizeof block, dump.get())) > 0)
                if (std::fwrite(block, 1, n, local.get()) != n) return IntakeResult::ShortWrite;
            if (std::fseek(local.get(), 0, SEEK_SET) != 0) return IntakeResult::PositionError;
            result = IntakeResult::NoDelimiter;
            while (GetLine(line, 16383, local.get())) {
                if (isDelimiter(line)) {
                    result = IntakeResult::Stored;
                    break;
                }
            }
            if (result == IntakeResult::NoDelimiter) return result;
            if (std::fseek(local.get(), -long(line.size() + 2), SEEK_CUR) != 0)
                return IntakeResult::PositionError;
            long length = std::ftell(local.get());
            if (length < 0) return IntakeResult::PositionError;
            std::fflush(local.get());
            (void)::ftruncate(::fileno(local.get()), off_t(length));
            local.reset();
            if (IntakeResult stored = StoreLocalFile(req, created); stored != IntakeResult::Stored)
                return stored;
            info.LocalFilesize = std::to_string(length);
            std::fseek(dump.get(), start + length, SEEK_SET);
        } else if (Extract(text, "name=", " \"", name)) {
            if (!info.FormFields.empty()) Append(info.FormFields, "&");
            Append(info.FormFields, QueryEncode(name) + "=");
            while (GetLine(line, 16383, dump.get()) && Str(line).size() > 2) {
            }
            FieldValue value;
            while (GetLine(line, 16383, dump.get())) {
                if (isDelimiter(line)) break;
                Append(info.FormFields, value.Next(Str(line)));
            }
        }
    }
}

}  // namespace qxl::test
