// SPDX-License-Identifier: Apache-2.0
// Splits a spooled multipart/form-data body into its parts.
#pragma once

#include "intake/held_file.h"
#include "intake/intake_result.h"
#include "platform/file.h"
#include "request/request.h"

namespace qxl {

// Reads the dump file (open for reading at offset 0; it stays open for the
// caller), or the body in memory when req.bodyInMemory holds it, line by line. The first line is
// the delimiter. A part whose header line holds "filename=" is stored through CreateLocalFile: its
// data, up to the CR LF in front of the next delimiter line, is copied in large blocks into the
// local file, which takes its name (StoreLocalFile) only when complete and is closed before
// ParseForm returns; a part that fails leaves no file. A part whose header holds only "name=" adds
// "name=value" to FormFields (cut at its width; name and value percent-encoded, see FieldValue).
// Fills req.info's RemoteFilename, LocalFilename, LocalFilesize and FormFields and returns Stored,
// NotAForm (no part at all), EmptyDump, or the first failure, which ends the parse. Each byte of
// the body is read once and each stored byte written once; files of earlier parts stay in every
// case. With `held` (and parts recorded), a complete file does not take its name: it is held
// (HoldLocalFile) and added to `held`, for its scan to decide. `keep` says what is recorded beside
// the stored files (the driver's plan).
IntakeResult ParseForm(Request& req, platform::Fd& dump, const PartRecording& keep = {},
                       HeldFiles* held = nullptr);

// Line limits of the parse: the first line is read with at most 509
// characters, every later line in pieces of at most 16383.
inline constexpr std::size_t kFirstLineMax = 509;
inline constexpr std::size_t kLineMax = 16383;

// Whether a Content-Type names multipart/form-data (any case, parameters
// allowed). The parse itself never looks: this is for judging a request
// before its body is read.
bool IsFormContentType(std::string_view contentType);

}  // namespace qxl
