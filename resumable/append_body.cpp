// SPDX-License-Identifier: Apache-2.0
#include "resumable/append_body.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/file.h"
#include "request/server_values.h"

namespace qxl {
namespace {

// Adds what reached the file to `appended`, and says whether all of it did.
bool WriteBlock(int fd, const void* data, std::size_t size, Appended& appended, RoomWatch* room) {
    const platform::IoResult written = platform::WriteAll(fd, data, size);
    appended.written += written.bytes;
    if (!written.error && written.bytes == size) {
        if (room == nullptr || room->Wrote(written.bytes)) return true;
        appended.end = Appended::End::WriteFailed;
        appended.error = std::make_error_code(std::errc::no_space_on_device);
        return false;
    }
    appended.end = Appended::End::WriteFailed;
    appended.error =
        written.error ? written.error : std::make_error_code(std::errc::no_space_on_device);
    return false;
}

}  // namespace

Appended AppendBody(EXTENSION_CONTROL_BLOCK* ecb, int fd, PieceChecksum* checksum, uint64_t most,
                    RoomWatch* room) {
    Appended appended;
    const std::optional<uint64_t> length = AnnouncedBodyLength(ecb);
    const auto tooLong = [&](uint64_t bytes) {
        if (length || bytes <= most) return false;
        appended.end = Appended::End::TooLong;
        return true;
    };
    // A server never hands over more than it announced.
    const uint64_t first = length ? std::min<uint64_t>(ecb->cbAvailable, *length) : ecb->cbAvailable;
    if (tooLong(first)) return appended;
    if (first > 0) {
        if (checksum != nullptr) checksum->Update(ecb->lpbData, std::size_t(first));
        if (!WriteBlock(fd, ecb->lpbData, std::size_t(first), appended, room)) return appended;
    }
    if (length && appended.written == *length) return appended;
    std::vector<unsigned char> buffer(
        length ? std::min<uint64_t>(kAppendReadSize, *length - appended.written) : kAppendReadSize);
    while (!length || appended.written < *length) {
        const DWORD asked = DWORD(
            length ? std::min<uint64_t>(buffer.size(), *length - appended.written) : buffer.size());
        DWORD size = asked;
        errno = 0;
        const BOOL ok = ecb->ReadClient(ecb->ConnID, buffer.data(), &size);
        // TRUE with 0 bytes is the end only of a body without a length.
        if (ok == TRUE && size == 0 && !length) break;
        if (ok != TRUE || size == 0) {
            appended.end = Appended::End::BodyBroke;
            appended.error = platform::LastError();
            return appended;
        }
        size = std::min(size, asked);
        if (tooLong(appended.written + size)) return appended;
        if (checksum != nullptr) checksum->Update(buffer.data(), size);
        if (!WriteBlock(fd, buffer.data(), size, appended, room)) return appended;
    }
    return appended;
}

}  // namespace qxl
