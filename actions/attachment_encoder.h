// Turns a stored upload into a mail attachment: MIME header lines, then the
// file in uuencode or base64 form between a begin line and an end marker.
#pragma once

#include <string>

namespace qxl {

// Styles: 110 selects base64, every other value uuencode (the mail passes 100).
inline constexpr int kStyleUuencode = 100;
inline constexpr int kStyleBase64 = 110;

// Results.
inline constexpr int kEncodeDone = 0;
inline constexpr int kEncodeOutputFailed = 1900;      // cannot create or write the output
inline constexpr int kEncodeSourceOpenFailed = 1901;  // cannot open the source
inline constexpr int kEncodeSourceReadFailed = 1905;  // reading the source failed

// Writes the encoded form of source to output (created, or truncated when it
// exists). The source is read 45 bytes at a time, one encoded line is held in
// memory. On 1901 the output stays empty; on 1905 and 1900 it keeps what was
// written before the failure (no end lines). Both files are closed on return.
// With Output::Exclusive an existing output is never touched: 1900.
enum class Output { Replace, Exclusive };
int EncodeAttachment(const std::string& source, const std::string& output, int style,
                     Output mode = Output::Replace);

}  // namespace qxl
