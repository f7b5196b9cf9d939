// SPDX-License-Identifier: Apache-2.0
// Body limits every host of the extension shares, quaxel-host and the
// Apache module alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxkit {

// Body bytes read before the extension is called (cbAvailable).
inline constexpr std::size_t kDefaultReadAhead = 48 * 1024;

// Unread body bytes a host still reads and discards to keep a connection
// open; with more left over the connection is closed instead.
inline constexpr std::uint64_t kMaxDrainBytes = 1024 * 1024;

// cbTotalBytes for a body whose length the control block cannot carry: one
// without a length (chunked), or one of 4 GiB or more. The extension then
// reads with ReadClient until it returns TRUE with 0 bytes.
inline constexpr std::uint32_t kUnknownBodyLength = 0xFFFFFFFFu;

}  // namespace qxkit
