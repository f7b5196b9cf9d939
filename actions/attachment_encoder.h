// SPDX-License-Identifier: Apache-2.0
// Turns a stored upload into a mail attachment: MIME header lines, then the
// file in uuencode or base64 form between a begin line and an end marker.
#pragma once

#include <string>

namespace qxl {

enum class AttachmentStyle { Uuencode, Base64 };

enum class EncodeResult {
    Done,
    OutputFailed,      // cannot create or write the output
    OutputExists,      // Output::Exclusive and a file of that name exists
    SourceOpenFailed,  // cannot open the source
    SourceReadFailed,  // reading the source failed
};

// Writes the encoded form of source to output (created, or truncated when it
// exists). The source is read 45 bytes at a time, one encoded line is held in
// memory. On SourceOpenFailed the output stays empty; on SourceReadFailed and
// OutputFailed it keeps what was written before the failure (no end lines).
// Both files are closed on return. With Output::Exclusive an existing output
// is never touched: OutputExists.
enum class Output { Replace, Exclusive };
EncodeResult EncodeAttachment(const std::string& source, const std::string& output,
                              AttachmentStyle style, Output mode = Output::Replace);

}  // namespace qxl
