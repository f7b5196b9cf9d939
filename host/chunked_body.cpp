// SPDX-License-Identifier: Apache-2.0
#include "host/chunked_body.h"

#include <cerrno>
#include <cstring>

namespace qxhost {

ChunkedBody::Result ChunkedBody::Take(beast::flat_buffer& buffer) {
    while (buffer.size() > 0 && decoder_.state() == ChunkedDecoder::State::More) {
        const std::string_view input(static_cast<const char*>(buffer.data().data()), buffer.size());
        const auto step = decoder_.Put(input);
        if (!step.data.empty()) {
            if (const int err = spool_.Append(step.data.data(), step.data.size())) {
                writeError_ = err;
                return Result::NotStored;
            }
        }
        buffer.consume(step.used);
        if (step.used == 0) break;
    }
    switch (decoder_.state()) {
        case ChunkedDecoder::State::More: return Result::More;
        case ChunkedDecoder::State::Done: return Result::Done;
        case ChunkedDecoder::State::Bad: return Result::Bad;
        case ChunkedDecoder::State::TooLarge: return Result::TooLarge;
    }
    return Result::Bad;
}

ChunkedBody::Refusal ChunkedBody::RefusalOf(Result result, const HostOptions& options) const {
    if (result == Result::Bad) return {400, "Bad Request: malformed chunked body\n", "malformed chunked body"};
    if (result == Result::TooLarge) {
        const std::string most = std::to_string(options.maxChunkedBody);
        return {413, "Content Too Large: at most " + most + " bytes without a Content-Length\n",
                "body without a length over " + most + " bytes"};
    }
    const bool full = writeError_ == ENOSPC || writeError_ == EDQUOT;
    const std::string why = "body without a length not kept in " + options.chunkedDir + " (" +
                            std::strerror(writeError_) + ")";
    return full ? Refusal{507, "Insufficient Storage\n", why} : Refusal{500, "Internal Server Error\n", why};
}

}  // namespace qxhost
