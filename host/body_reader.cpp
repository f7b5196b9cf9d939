#include "host/body_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qxhost {

BodyReader::BodyReader(Transport& transport, std::uint64_t length, Seconds timeout)
    : transport_(transport), remaining_(length), timeout_(timeout) {}

ErrorCode BodyReader::Read(void* dst, std::size_t size, std::size_t& got) {
    got = 0;
    if (failure_) return failure_;
    if (remaining_ == 0 || size == 0) return {};
    auto& buffer = transport_.Buffer();
    if (buffer.size() == 0) {
        // Straight from the socket into the caller's memory: the body is
        // not copied a second time through the connection's buffer.
        const std::size_t want = std::size_t(std::min<std::uint64_t>(remaining_, size));
        failure_ = transport_.ReadSome(net::buffer(dst, want), timeout_, got);
        if (failure_) {
            got = 0;
            return failure_;
        }
        remaining_ -= got;
        return {};
    }
    got = std::size_t(std::min<std::uint64_t>({remaining_, size, buffer.size()}));
    std::memcpy(dst, buffer.data().data(), got);
    buffer.consume(got);
    remaining_ -= got;
    return {};
}

ErrorCode BodyReader::ReadUpTo(std::size_t size, std::vector<unsigned char>& out) {
    out.resize(std::size_t(std::min<std::uint64_t>(size, remaining_)));
    std::size_t filled = 0;
    while (filled < out.size()) {
        std::size_t got = 0;
        if (const auto ec = Read(out.data() + filled, out.size() - filled, got)) {
            out.resize(filled);
            return ec;
        }
        filled += got;
    }
    return {};
}

bool BodyReader::Drain(std::uint64_t limit) {
    if (remaining_ > limit) return false;
    std::vector<unsigned char> scratch(std::size_t(std::min<std::uint64_t>(remaining_, kIoBlock)));
    while (remaining_ > 0) {
        std::size_t got = 0;
        if (Read(scratch.data(), scratch.size(), got)) return false;
    }
    return true;
}

}  // namespace qxhost
