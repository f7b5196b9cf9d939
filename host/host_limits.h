// Every default and fixed limit of the host, each with its policy.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qxhost {

using Seconds = std::chrono::duration<double>;

// A Seconds value as the steady clock's own duration, for timers.
inline std::chrono::steady_clock::duration ToClock(Seconds s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(s);
}

// Name and version sent as SERVER_SOFTWARE and in the Server header.
inline constexpr std::string_view kServerSoftware = "quaxel-host/1.0";

inline constexpr std::string_view kDefaultListen = "127.0.0.1:8080";

// Connections handled at once; one more is answered 503 and closed.
inline constexpr std::size_t kDefaultMaxConnections = 100;

// Body bytes read before the extension is called (cbAvailable).
inline constexpr std::size_t kDefaultReadAhead = 48 * 1024;

// Request line plus header fields; a larger block is answered 431. Room for
// a form action whose query carries long upload-variable lists.
inline constexpr std::size_t kDefaultMaxHeaderBytes = 32 * 1024;

// Whole header block, from the moment the connection waits for a request.
inline constexpr Seconds kDefaultHeaderTimeout{15};
// Longest wait for the next body bytes (ReadClient, read-ahead, draining).
inline constexpr Seconds kDefaultBodyTimeout{30};
// Longest wait for the client to accept more response bytes.
inline constexpr Seconds kDefaultWriteTimeout{30};
// Longest wait for running requests after SIGTERM/SIGINT.
inline constexpr Seconds kDefaultShutdownTimeout{30};

// Unread body bytes the host still reads and discards to keep a connection
// open; with more left over the connection is closed instead.
inline constexpr std::uint64_t kMaxDrainBytes = 1024 * 1024;

// After a refusal the host reads (and discards) what the client still sends
// for this long, so that the answer is not lost to a connection reset.
inline constexpr Seconds kLingerTime{1};

// Chunk size of socket reads into the connection buffer and of file reads.
inline constexpr std::size_t kIoBlock = 64 * 1024;

// 503 answers being written at once; beyond that a refused socket is closed.
inline constexpr std::size_t kMaxRefusalsInFlight = 256;

inline constexpr int kListenBacklog = 128;

}  // namespace qxhost
