// SPDX-License-Identifier: Apache-2.0
#include "host/chunked_decoder.h"

#include <algorithm>

#include "host/host_limits.h"
#include "kit/ascii.h"

namespace qxhost {
namespace {

// Text of a chunk extension or a trailer line: no control bytes but HTAB.
bool IsLineText(std::string_view text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes
    // without the cast; they are allowed.
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

}  // namespace

// A line may come in pieces, so line_ keeps its start between calls. The limit covers the pieces
// together, CR LF included, so a line that never ends cannot grow past it. On true the CR LF is
// cut off, and the caller must empty line_ before the next line.
bool ChunkedDecoder::TakeLine(std::string_view input, std::size_t& used, std::size_t limit) {
    const std::size_t lf = input.find('\n');
    const std::size_t take = lf == std::string_view::npos ? input.size() : lf + 1;
    if (line_.size() + take > limit) {
        state_ = State::Bad;
        used = 0;
        return false;
    }
    line_.append(input.substr(0, take));
    used = take;
    if (lf == std::string_view::npos) return false;
    // CR LF, and no CR before it.
    if (line_.size() < 2 || line_[line_.size() - 2] != '\r' ||
        line_.find('\r') != line_.size() - 2) {
        state_ = State::Bad;
        return false;
    }
    line_.resize(line_.size() - 2);
    return true;
}

// Reads the hex digits, then allows blanks and an extension from a semicolon on: "1a;x" gives 26
// and the rest is dropped.
void ChunkedDecoder::EndSizeLine() {
    std::size_t i = 0;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < line_.size() && qxkit::HexDigitValue(line_[i]) >= 0; ++i) {
        // The shift would lose the top four bits if any were set. The loop only notes this and
        // goes on, so a line that is also malformed ends as Bad and not as TooLarge.
        if (value > (UINT64_MAX >> 4)) overflow = true;
        value = (value << 4) | std::uint64_t(qxkit::HexDigitValue(line_[i]));
    }
    std::string_view rest = std::string_view(line_).substr(i);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (i == 0 || (!rest.empty() && rest.front() != ';') || !IsLineText(rest)) {
        state_ = State::Bad;
        return;
    }
    // Comparing with what is left avoids a sum that could wrap. size_ cannot pass max_, as each
    // chunk is checked here before its data: with max_ 100 and size_ 90, a chunk of 10 passes and
    // one of 11 does not.
    if (overflow || value > max_ - size_) {
        state_ = State::TooLarge;
        return;
    }
    line_.clear();
    chunkLeft_ = value;
    part_ = value == 0 ? Part::Trailer : Part::Data;
}

void ChunkedDecoder::EndTrailerLine() {
    if (line_.empty()) {
        state_ = State::Done;
        return;
    }
    // A trailer line needs a name before its colon, and one that begins with a blank, as a folded
    // line does, is refused.
    const std::size_t colon = line_.find(':');
    if (colon == 0 || colon == std::string::npos || line_.front() == ' ' || line_.front() == '\t' ||
        !IsLineText(line_)) {
        state_ = State::Bad;
        return;
    }
    line_.clear();
}

// Each call handles one part, so callers loop. Parts go from SizeLine to Data to DataEnd and back,
// until a size of 0 leads to Trailer. The returned data is a view into input and lives no longer
// than its bytes.
ChunkedDecoder::Step ChunkedDecoder::Put(std::string_view input) {
    Step step;
    if (state_ != State::More || input.empty()) return step;
    switch (part_) {
        case Part::SizeLine:
            if (TakeLine(input, step.used, kMaxChunkSizeLine)) EndSizeLine();
            break;
        case Part::Data: {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(chunkLeft_, input.size()));
            step.used = n;
            step.data = input.substr(0, n);
            chunkLeft_ -= n;
            size_ += n;
            if (chunkLeft_ == 0) part_ = Part::DataEnd;
            break;
        }
        case Part::DataEnd:
            // The limit of 2 fits CR LF alone: "X" with CR LF is 3 bytes and ends as Bad.
            if (TakeLine(input, step.used, 2)) {
                if (!line_.empty()) state_ = State::Bad;
                part_ = Part::SizeLine;
            }
            break;
        case Part::Trailer: {
            const bool whole = TakeLine(input, step.used, kMaxTrailerBytes);
            // TakeLine limits a single line; this sum limits many short ones together.
            trailerBytes_ += step.used;
            if (trailerBytes_ > kMaxTrailerBytes)
                state_ = State::Bad;
            else if (whole)
                EndTrailerLine();
            break;
        }
    }
    return step;
}

}  // namespace qxhost
