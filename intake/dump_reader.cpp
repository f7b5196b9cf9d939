// SPDX-License-Identifier: Apache-2.0
#include "intake/dump_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string.h>  // memmem: a linear search whatever the prefix

#include "platform/file.h"

namespace qxl {

DumpReader::DumpReader(int fd) : fd_(fd), buffer_(kBufferSize), data_(buffer_.data()) {}

// All of it is "read" already: nothing to fill, nothing to move, no position
// to keep.
DumpReader::DumpReader(std::string_view whole)
    : fd_(-1), data_(whole.data()), end_(whole.size()), atEnd_(true) {}

std::size_t DumpReader::Fill(std::size_t want) {
    std::size_t avail = end_ - cursor_;
    // A body in memory has no more than it holds.
    if (avail >= want || atEnd_ || fd_ < 0) return avail;
    if (cursor_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + cursor_, avail);
        bufferStart_ += cursor_;
        cursor_ = 0;
        end_ = avail;
    }
    if (!positionKnown_) {
        if (platform::SetPosition(fd_, bufferStart_ + end_)) {
            atEnd_ = true;
            return avail;
        }
        positionKnown_ = true;
    }
    while (end_ < want && end_ < buffer_.size()) {
        platform::IoResult read = platform::ReadSome(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (read.error || read.bytes == 0) {
            atEnd_ = true;
            break;
        }
        end_ += read.bytes;
    }
    return end_ - cursor_;
}

std::string_view DumpReader::Take(std::size_t size) {
    std::string_view piece(data_ + cursor_, size);
    cursor_ += size;
    return piece;
}

void DumpReader::PassOver(std::size_t size, const PassedBytes& passed) {
    if (passed && size > 0) passed(std::string_view(data_ + cursor_, size));
    cursor_ += size;
}

std::optional<std::string_view> DumpReader::ReadLine(std::size_t maxChars) {
    std::size_t searched = 0;
    for (;;) {
        std::size_t avail = end_ - cursor_;
        std::size_t limit = avail < maxChars ? avail : maxChars;
        if (searched < limit) {
            const char* from = data_ + cursor_;
            const void* lf = std::memchr(from + searched, '\n', limit - searched);
            if (lf != nullptr) return Take(std::size_t(static_cast<const char*>(lf) - from) + 1);
            searched = limit;
        }
        if (limit == maxChars) return Take(maxChars);
        if (Fill(avail + 1) == avail) {
            if (avail == 0) return std::nullopt;
            return Take(avail);
        }
    }
}

std::optional<uint64_t> DumpReader::SkipToLineStartingWith(std::string_view prefix,
                                                           std::size_t maxChars,
                                                           const PassedBytes& passed) {
    if (prefix.empty()) {
        if (Fill(1) == 0) return std::nullopt;
        return Offset();
    }
    // Pieces begin here, after every LF, and every maxChars bytes along a
    // line without one. Rather than stepping from piece to piece (a body of
    // line ends would cost a step per two bytes), look for the prefix itself
    // and test whether a match sits on a piece start; the start of the line
    // holding the search position is kept up to date on the way.
    uint64_t lineStart = Offset();
    for (;;) {
        std::size_t avail = Fill(prefix.size());
        if (avail < prefix.size()) return std::nullopt;
        const char* from = data_ + cursor_;
        const void* hit = ::memmem(from, avail, prefix.data(), prefix.size());
        // Bytes before `examined` hold no match; the last prefix.size() - 1
        // bytes of a missed search are looked at again after the next fill.
        std::size_t examined =
            hit != nullptr ? std::size_t(static_cast<const char*>(hit) - from) : avail - prefix.size() + 1;
        std::size_t lf = std::string_view(from, examined).rfind('\n');
        if (lf != std::string_view::npos) lineStart = Offset() + lf + 1;
        PassOver(examined, passed);
        if (hit == nullptr) continue;
        uint64_t intoLine = Offset() - lineStart;
        if (intoLine % maxChars == 0) return Offset();
        // A match inside a piece: the next piece starts after the next LF or
        // at the next multiple of maxChars, whichever comes first. Skipping
        // there keeps a body full of near matches ("-" against "-----")
        // from costing a search per byte.
        uint64_t nextPiece = lineStart + (intoLine / maxChars + 1) * maxChars;
        std::size_t reach = std::size_t(std::min<uint64_t>(nextPiece - Offset(), end_ - cursor_));
        const void* next = std::memchr(data_ + cursor_, '\n', reach);
        if (next != nullptr) {
            PassOver(std::size_t(static_cast<const char*>(next) - data_) + 1 - cursor_, passed);
            lineStart = Offset();
        } else {
            PassOver(reach, passed);
        }
    }
}

bool DumpReader::SeekTo(uint64_t offset) {
    atEnd_ = false;
    if (offset >= bufferStart_ && offset <= bufferStart_ + end_) {
        cursor_ = std::size_t(offset - bufferStart_);
        if (positionKnown_) return true;
        if (platform::SetPosition(fd_, bufferStart_ + end_)) return false;
        positionKnown_ = true;
        return true;
    }
    if (platform::SetPosition(fd_, offset)) return false;
    bufferStart_ = offset;
    cursor_ = end_ = 0;
    positionKnown_ = true;
    return true;
}

platform::BlockCopy DumpReader::CopyTo(uint64_t offset, uint64_t length, int to) {
    if (fd_ < 0) {
        // The body in memory: written straight from where it lies.
        const std::size_t from = std::size_t(std::min<uint64_t>(offset, end_));
        const std::size_t size = std::size_t(std::min<uint64_t>(length, end_ - from));
        const platform::IoResult written = platform::WriteAll(to, data_ + from, size);
        return platform::BlockCopy{written.bytes, written.error, false};
    }
    platform::BlockCopy copy = platform::CopyBlocks(fd_, offset, length, to);
    if (copy.movedSourcePosition) positionKnown_ = false;
    return copy;
}

}  // namespace qxl
