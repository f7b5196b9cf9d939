// SPDX-License-Identifier: Apache-2.0
#include "actions/attachment_encoder.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "common/text.h"
#include "platform/executable.h"
#include "platform/file.h"
#include "platform/stdio_file.h"

namespace qxl {
namespace {

constexpr std::size_t kLineBytes = 45;

constexpr std::string_view kUuAlphabet =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(kUuAlphabet.size() == 64 && kBase64Alphabet.size() == 64);

struct Style {
    std::string_view alphabet;
    char pad;
    const char* suffix;
    bool lengthCharacter;  // uuencode lines start with their byte count
    std::string_view end;
};

constexpr Style kUuencode{kUuAlphabet, '`', "", true, "`\nend\n"};
constexpr Style kBase64{kBase64Alphabet, '=', "-base64", false, "====\n"};

// One encoded line with its "\n", from at most 45 bytes, into line (reused
// from line to line, so the body costs no allocation per line).
void EncodeLine(const unsigned char* bytes, std::size_t count, const Style& style,
                std::string& line) {
    const std::string_view a = style.alphabet;
    line.clear();
    if (style.lengthCharacter) line += a[count];
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
        line += a[b0 >> 2];
        line += a[((b0 & 3) << 4) | (b1 >> 4)];
        line += a[((b1 & 15) << 2) | (b2 >> 6)];
        line += a[b2 & 63];
    }
    std::size_t rest = count - i;
    if (rest > 0) {
        unsigned b0 = bytes[i];
        unsigned b1 = rest == 2 ? bytes[i + 1] : 0;
        line += a[b0 >> 2];
        line += a[((b0 & 3) << 4) | (b1 >> 4)];
        line += rest == 2 ? a[(b1 & 15) << 2] : style.pad;
        line += style.pad;
    }
    line += '\n';
}

std::string HeaderLines(const std::string& name, const Style& style, const char* mode) {
    const char* n = name.c_str();
    const char* suffix = style.suffix;
    std::string text = "MIME-Version: 1.0\n";
    text += Format("Content-Description: \"File %s in UUENCODED%s format\"\n", n, suffix);
    text += Format("Message-ID: <12379094073068_%s>\n", n);
    // A backslash, not a slash: this header line is fixed text.
    text += Format("Content-Type: application\\octet-stream; name=\"%s\"\n", n);
    text += Format("Content-Transfer-Encoding: UUENCODED%s\n", suffix);
    text += Format("Content-Disposition: attachment; filename=\"%s\"\n\n", n);
    text += Format("begin%s %s %s\n", suffix, mode, n);
    return text;
}

}  // namespace

EncodeResult EncodeAttachment(const std::string& source, const std::string& output,
                              AttachmentStyle style, Output outputMode) {
    const Style& s = style == AttachmentStyle::Base64 ? kBase64 : kUuencode;

    const bool exclusive = outputMode == Output::Exclusive;
    platform::StdioFile out = platform::OpenStdioFile(output, exclusive ? "wx" : "w");
    if (!out) return exclusive && errno == EEXIST ? EncodeResult::OutputExists : EncodeResult::OutputFailed;
    platform::StdioFile in = platform::OpenStdioFile(source, "rb");
    if (!in) return EncodeResult::SourceOpenFailed;

    const char* mode = platform::IsExecutableProgram(source) ? "777" : "660";
    bool written = true;
    auto put = [&](std::string_view text) {
        written = written && std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
    };

    put(HeaderLines(platform::BaseName(source), s, mode));
    unsigned char bytes[kLineBytes];
    std::string line;
    line.reserve(2 + (kLineBytes / 3) * 4);
    // A write that fails ends the body: the file can no longer be complete.
    while (written) {
        // fread comes back short only at the end of the source or on an error.
        std::size_t count = std::fread(bytes, 1, kLineBytes, in.get());
        if (std::ferror(in.get())) return EncodeResult::SourceReadFailed;
        if (count == 0) break;
        EncodeLine(bytes, count, s, line);
        put(line);
        if (count < kLineBytes) break;
    }
    put(s.end);
    if (!platform::CloseStdioFile(out) || !written) return EncodeResult::OutputFailed;
    return EncodeResult::Done;
}

}  // namespace qxl
