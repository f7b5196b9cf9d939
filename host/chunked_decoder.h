// SPDX-License-Identifier: Apache-2.0
// Decodes a request body sent with the chunked transfer coding: hex chunk
// sizes, chunk extensions skipped, trailer fields read and dropped (a
// trailer must not add to the header the host has already judged). Lines
// end in CR LF only: a bare LF or CR is refused, so that no proxy in front
// can read the body's end elsewhere. Plain bookkeeping, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qxhost {

class ChunkedDecoder {
public:
    enum class State {
        More,      // more bytes are needed
        Done,      // the last chunk and the trailer section are in
        Bad,       // malformed framing
        TooLarge,  // the body would exceed its cap
    };

    // maxBody: the most body bytes (chunk data) accepted.
    explicit ChunkedDecoder(std::uint64_t maxBody) : max_(maxBody) {}

    // One step over the start of input: used is how many bytes it took
    // (framing, or data), data the chunk bytes among them (empty for
    // framing). Takes nothing once the state is no longer More: bytes
    // after the body's end stay for the next request.
    struct Step {
        std::size_t used = 0;
        std::string_view data;
    };
    Step Put(std::string_view input);

    State state() const { return state_; }
    // Chunk bytes decoded so far.
    std::uint64_t Size() const { return size_; }

private:
    enum class Part { SizeLine, Data, DataEnd, Trailer };
    // Collects a line up to its LF; false while it is incomplete.
    bool TakeLine(std::string_view input, std::size_t& used, std::size_t limit);
    void EndSizeLine();
    void EndTrailerLine();

    std::uint64_t max_;
    State state_ = State::More;
    Part part_ = Part::SizeLine;
    std::string line_;               // the line being collected, CR LF included
    std::uint64_t chunkLeft_ = 0;    // data bytes of the current chunk still to come
    std::uint64_t size_ = 0;
    std::size_t trailerBytes_ = 0;
};

}  // namespace qxhost
