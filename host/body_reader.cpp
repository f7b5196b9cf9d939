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
        failure_ = transport_.Fill(std::size_t(std::min<std::uint64_t>(remaining_, kIoBlock)),
                                   timeout_);
        if (failure_) return failure_;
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
