#include "host/chunked_body.h"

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

}  // namespace qxhost
