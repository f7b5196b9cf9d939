// SPDX-License-Identifier: Apache-2.0
// Buffered reading of the dump file: lines as fgets delivers them, a fast
// pass over file data that stops at the next delimiter line, and block
// copies out of the file. Memory use is one fixed buffer whatever the size of
// the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/block_copy.h"

namespace qxl {

class DumpReader {
public:
    // fd is open for reading at offset 0 and stays owned by the caller.
    explicit DumpReader(int fd);
    // The whole body held in memory (it must outlive the reader): read where
    // it lies, copied out with plain writes.
    explicit DumpReader(std::string_view whole);

    // The next line piece: up to and including the next LF, but at most
    // maxChars bytes (a longer line arrives in pieces), or what is left
    // before the end of the file. nullopt when no byte is left. A failed read
    // ends the input like the end of the file, as a stream read would. The
    // view stays valid until the next call on this reader. maxChars must be
    // below kBufferSize.
    std::optional<std::string_view> ReadLine(std::size_t maxChars);

    // Passes over the line pieces that ReadLine(maxChars) would deliver until
    // one begins with prefix (an empty prefix matches the first piece), and
    // stops in front of it. Returns that piece's offset, or nullopt when the
    // file ends first. The prefix holds no LF and is at most maxChars long.
    // Linear in the bytes passed over, however many lines they hold.
    // `passed`, when set, sees every byte passed over, in order and once, in
    // pieces as they lie in the buffer: the bytes are in hand anyway, so a
    // checksum of them costs no second read.
    using PassedBytes = std::function<void(std::string_view bytes)>;
    std::optional<uint64_t> SkipToLineStartingWith(std::string_view prefix, std::size_t maxChars,
                                                   const PassedBytes& passed = nullptr);

    // Offset of the next byte ReadLine would deliver.
    uint64_t Offset() const { return bufferStart_ + cursor_; }

    // Moves the read position; false when the file position cannot be set.
    bool SeekTo(uint64_t offset);

    // Copies length bytes from offset (or up to the end of the file) to `to`
    // at its current position. The read position is kept.
    [[nodiscard]] platform::BlockCopy CopyTo(uint64_t offset, uint64_t length, int to);

    static constexpr std::size_t kBufferSize = std::size_t(64) << 10;

private:
    // Makes at least `want` unread bytes available unless the file ends
    // first; returns the unread bytes available.
    std::size_t Fill(std::size_t want);
    std::string_view Take(std::size_t size);
    // Moves the cursor `size` bytes on, showing them to passed when set.
    void PassOver(std::size_t size, const PassedBytes& passed);

    int fd_;
    std::vector<char> buffer_;
    const char* data_;           // buffer_'s bytes, or the body in memory
    std::size_t cursor_ = 0;     // next unread byte in buffer_
    std::size_t end_ = 0;        // bytes of buffer_ that hold file data
    uint64_t bufferStart_ = 0;   // file offset of buffer_[0]
    bool atEnd_ = false;         // the last read found the end (or failed)
    bool positionKnown_ = true;  // the descriptor stands at bufferStart_ + end_
};

}  // namespace qxl
