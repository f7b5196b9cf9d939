// SPDX-License-Identifier: Apache-2.0
// Writes one request body onto the end of an upload's data file, as it
// arrives: each byte written once, never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

#include "abi/isapi_abi.h"
#include "intake/admission.h"
#include "resumable/piece_checksum.h"

namespace qxl {

// Bytes asked of the server per read.
inline constexpr std::size_t kAppendReadSize = 1024 * 1024;

struct Appended {
    enum class End {
        Complete,     // the whole body is written
        BodyBroke,    // the server's read failed or delivered nothing: the client left
        WriteFailed,  // a write failed or fell short (a full volume)
        TooLong,      // a body without a length went past `most`
    };
    End end = End::Complete;
    uint64_t written = 0;  // bytes that reached the file whole
    std::error_code error;
};

// Writes the body (cbAvailable bytes, then ReadClient until cbTotalBytes)
// to fd at its current position; every byte read also goes through
// checksum when there is one. A body without a length (cbTotalBytes
// 0xFFFFFFFF, no CONTENT_LENGTH) is read until ReadClient gives 0 bytes and
// ends TooLong, before the piece that passes it is written, once it holds
// more than `most` bytes; one with a length was held to its bounds before.
// Every write is told to room when there is one: the piece stops
// (WriteFailed, ENOSPC) when the volume's reserve would be taken.
Appended AppendBody(EXTENSION_CONTROL_BLOCK* ecb, int fd, PieceChecksum* checksum, uint64_t most,
                    RoomWatch* room = nullptr);

}  // namespace qxl
