// SPDX-License-Identifier: Apache-2.0
#include "resumable/append_body.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/file.h"

namespace qxl {
namespace {

// Adds what reached the file to `appended`, and says whether all of it did.
bool WriteBlock(int fd, const void* data, std::size_t size, Appended& appended) {
    // A write can fall short without an error code, so the byte count is checked too; what did
    // reach the file is added first, failed block or not.
    const platform::IoResult written = platform::WriteAll(fd, data, size);
    appended.written += written.bytes;
    if (!written.error && written.bytes == size) return true;
    appended.end = Appended::End::WriteFailed;
    // A short write with no code of its own gets one here, so WriteFailed carries an error either
    // way.
    appended.error =
        written.error ? written.error : std::make_error_code(std::errc::no_space_on_device);
    return false;
}

}  // namespace

Appended AppendBody(EXTENSION_CONTROL_BLOCK* ecb, int fd, PieceChecksum* checksum) {
    Appended appended;
    const uint32_t total = ecb->cbTotalBytes;
    // A server never hands over more than it announced.
    const uint32_t first = std::min(ecb->cbAvailable, total);
    if (first > 0) {
        if (checksum != nullptr) checksum->Update(ecb->lpbData, first);
        if (!WriteBlock(fd, ecb->lpbData, first, appended)) return appended;
    }
    // An empty body, or one that came whole in the first block, ends here without a buffer.
    if (appended.written == total) return appended;
    // With 3,000,000 bytes to come the buffer takes 1,048,576; with 10,000 it takes just those.
    std::vector<unsigned char> buffer(
        std::min<std::size_t>(kAppendReadSize, total - appended.written));
    while (appended.written < total) {
        const DWORD asked = DWORD(std::min<uint64_t>(buffer.size(), total - appended.written));
        DWORD size = asked;
        // Cleared so that a value left by an earlier call is not reported as this read's failure.
        errno = 0;
        const BOOL ok = ecb->ReadClient(ecb->ConnID, buffer.data(), &size);
        if (ok != TRUE || size == 0) {
            appended.end = Appended::End::BodyBroke;
            appended.error = platform::LastError();
            return appended;
        }
        // A size above what was asked would run past the buffer in the two calls below.
        size = std::min(size, asked);
        if (checksum != nullptr) checksum->Update(buffer.data(), size);
        if (!WriteBlock(fd, buffer.data(), size, appended)) return appended;
    }
    return appended;
}

}  // namespace qxl
