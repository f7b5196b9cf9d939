#include "host/body_reader.h"

#include <algorithm>
#include <cstring>

namespace qxhost {

ErrorCode BodyReader::Read(void* dst, std::size_t size, std::size_t& got) {
    got = 0;
    if (failure_) return failure_;
    if (remaining_ == 0 || size == 0) return {};
    const std::size_t want = std::size_t(std::min<std::uint64_t>(remaining_, size));
    if (buffer_.size() > 0) {
        got = std::min(want, buffer_.size());
        std::memcpy(dst, buffer_.data().data(), got);
        buffer_.consume(got);
        remaining_ -= got;
        pace_.Record(got, Seconds::zero());
        return {};
    }
    // Straight from the socket into the caller's memory: the body is not
    // copied a second time through the connection's buffer.
    Seconds waited{0};
    const Seconds allowed = pace_.NextWait();
    failure_ = allowed > Seconds::zero()
                   ? socket_.ReadSome(net::buffer(dst, want), allowed, got, waited)
                   : ErrorCode(beast::error::timeout);
    pace_.Record(got, waited);
    if (failure_) {
        got = 0;
        return failure_;
    }
    remaining_ -= got;
    return {};
}

}  // namespace qxhost
