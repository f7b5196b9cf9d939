// SPDX-License-Identifier: Apache-2.0
#include "host/chunked_body.h"

#include <cstring>

namespace qxhost {

// Runs the bytes read from a connection through the chunk decoder and appends the data to the
// spool. The buffer form of Take wraps the view form and consumes just what that one used.
// writeError_ keeps the first failed append: later calls stop at it, and RefusalOf picks the
// status from it.
ChunkedBody::Result ChunkedBody::Take(std::string_view input, std::size_t& used) {
    used = 0;
    // A write that failed ends the body: nothing more goes to the spool.
    if (writeError_ != 0) return Result::NotStored;
    while (used < input.size() && decoder_.state() == ChunkedDecoder::State::More) {
        // One Put takes one piece, so a chunk of 5 bytes needs three rounds: the size line, the
        // data and the CR LF after it.
        const auto step = decoder_.Put(input.substr(used));
        if (!step.data.empty()) {
            if (const int err = spool_.Append(step.data.data(), step.data.size())) {
                // The decoder has already moved past these bytes although used does not count
                // them, so the body cannot be resumed after a failure.
                writeError_ = err;
                return Result::NotStored;
            }
        }
        used += step.used;
        if (step.used == 0) break;
    }
    // The decoder keeps an end state, so a later call reports the same result with used at 0.
    switch (decoder_.state()) {
        case ChunkedDecoder::State::More: return Result::More;
        case ChunkedDecoder::State::Done: return Result::Done;
        case ChunkedDecoder::State::Bad: return Result::Bad;
        case ChunkedDecoder::State::TooLarge: return Result::TooLarge;
    }
    return Result::Bad;
}

ChunkedBody::Result ChunkedBody::Take(beast::flat_buffer& buffer) {
    std::size_t used = 0;
    const Result result = Take({static_cast<const char*>(buffer.data().data()), buffer.size()}, used);
    buffer.consume(used);
    return result;
}

ChunkedBody::Refusal ChunkedBody::RefusalOf(Result result, const HostOptions& options) const {
    if (result == Result::Bad) return {400, "Bad Request: malformed chunked body\n", "malformed chunked body"};
    if (result == Result::TooLarge) {
        const std::string most = std::to_string(options.maxChunkedBody);
        return {413, "Content Too Large: at most " + most + " bytes without a Content-Length\n",
                "body without a length over " + most + " bytes"};
    }
    // Only NotStored should get this far; More or Done would be answered as a storage failure. The
    // directory and the error text go into why, not into the answer.
    const bool full = qxbridge::IsVolumeFull(writeError_);
    const std::string why = "body without a length not kept in " + options.chunkedDir + " (" +
                            std::strerror(writeError_) + ")";
    return full ? Refusal{507, "Insufficient Storage\n", why} : Refusal{500, "Internal Server Error\n", why};
}

}  // namespace qxhost
