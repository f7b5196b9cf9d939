// SPDX-License-Identifier: Apache-2.0
// Every default and fixed limit of the host, each with its policy.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/body_limits.h"
#include "kit/version.h"

namespace qxhost {

using Seconds = std::chrono::duration<double>;

// A Seconds value as the steady clock's own duration, for timers.
inline std::chrono::steady_clock::duration ToClock(Seconds s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(s);
}

// Name and version sent as SERVER_SOFTWARE and in the Server header.
inline const std::string kServerSoftware = "quaxel-host/" + std::string(qxkit::kVersion);

inline constexpr std::string_view kDefaultListen = "127.0.0.1:8080";

// Open client sockets at most; one more is answered 503 and closed. An idle
// or slow socket costs a few KiB on the event loop, so the default is high;
// it is lowered to fit the descriptor limit (see kReservedDescriptors).
inline constexpr std::size_t kDefaultMaxConnections = 10000;

// Descriptors kept free of client sockets: listeners, the log files, and the
// files each running extension call opens (spool, target, log, lock) and
// the event that lets the loop end its wait for body bytes.
inline constexpr std::size_t kReservedDescriptors = 64;
inline constexpr std::size_t kDescriptorsPerCall = 8;

// Extension calls running at once (each holds a pool thread), and per client
// address, so that one address cannot take every thread.
inline constexpr std::size_t kDefaultMaxCalls = 64;
inline constexpr std::size_t kDefaultMaxCallsPerClient = 16;
// Calls going on without a thread (HSE_STATUS_PENDING, their body read on
// the loop) at once. Each holds its connection, the control block's
// read-ahead and what the extension keeps for it (Quaxel: a 64 KiB read
// buffer and the files it writes): about 120 KiB and a few descriptors.
inline constexpr std::size_t kDefaultMaxPendingCalls = 4096;

// How long a request waits for a free call before it is answered 503, and
// the Retry-After it is given then.
inline constexpr Seconds kCallQueueWait{1};
inline constexpr int kRetryAfterSeconds = 1;

// Body bytes read before the extension is called (cbAvailable), and the
// unread body bytes read and discarded to keep a connection open: the same
// in the Apache module (kit/body_limits.h).
using qxkit::kDefaultReadAhead;
using qxkit::kMaxDrainBytes;

// A body of at most this many bytes is read whole on the event loop before
// its call takes a thread (the extension gets the read-ahead in the control
// block and the rest from memory), so a slow small upload never holds a
// thread. Larger bodies go to their call after the read-ahead, so that the
// extension's progress page moves from the start of a large upload.
inline constexpr std::size_t kWholeBodyOnLoop = 256 * 1024;
// Body bytes beyond the read-ahead held on the loop by all connections
// together; past it a body goes to its call after its read-ahead.
inline constexpr std::size_t kLoopBodyBudget = 64 * 1024 * 1024;
// First allocation for body bytes held on the loop; it grows as bytes
// arrive, so a connection that has sent only its head costs little.
inline constexpr std::size_t kBodyBufferStart = 4 * 1024;

// While requests wait for a call, a running call whose body has fallen
// behind the give-way rate gives way: its ReadClient fails (ETIMEDOUT), the
// most behind first. A body earns credit with its bytes, at most
// kGiveWayCredit of the rate ahead, and spends it at the rate for each
// second the host waits on the client (never for the extension's own
// time): a burst buys 2 s, a body that keeps the rate never runs out. The
// rate is the calls' share of kHoldEveryCall, so that holding every call
// against waiting requests costs an attacker that many body bytes a second
// whatever --max-calls is (64 calls: 384 KiB/s each), and never less than
// kGiveWayRate each. A body slower than that, a slow link's, gives way only
// while requests wait for a call, when the pool is full. A body starts with
// kGiveWayStart of credit (its first bytes then earn more): a client whose
// call gave way and that comes back at once must not buy a fresh 2 s each
// time, or a few would keep every call young, none behind.
inline constexpr double kHoldEveryCall = 24 * 1024 * 1024;
inline constexpr double kGiveWayRate = 32 * 1024;
inline constexpr Seconds kGiveWayCredit{2};
inline constexpr Seconds kGiveWayStart{0.25};
inline double GiveWayRate(std::size_t maxCalls) {
    return std::max(kGiveWayRate, kHoldEveryCall / double(std::max<std::size_t>(maxCalls, 1)));
}
// How often the calls are looked at again while requests wait.
inline constexpr Seconds kGiveWayCheck{0.1};
// Calls give way to a request whose body is held whole at once, to one
// whose body still arrives at most once in this time: such a request may be
// slow itself, and slow bodies displacing each other without limit would
// keep every call young, none behind, for the ones that are ready.
inline constexpr Seconds kGiveWayToArriving{0.1};

// A body without a length (chunked) is decoded as it comes and read by the
// extension to its end. It may be at most this large by default (413
// before the call, a failed read during it), and never more than
// qxbridge::kMaxExtensionBody.
inline constexpr std::uint64_t kDefaultMaxChunkedBody = std::uint64_t(1) << 30;
// The proxy secret (--proxy-secret-file): long enough that guessing it over
// the network is hopeless, short enough for one header field.
inline constexpr std::size_t kMinProxySecret = 16;
inline constexpr std::size_t kMaxProxySecret = 1024;
// A chunk-size line with its extensions, and the trailer section: longer
// ones are answered 400.
inline constexpr std::size_t kMaxChunkSizeLine = 4096;
inline constexpr std::size_t kMaxTrailerBytes = 16 * 1024;

// Request line plus header fields; a larger block is answered 431. Room for
// a form action whose query carries long upload-variable lists.
inline constexpr std::size_t kDefaultMaxHeaderBytes = 32 * 1024;

// Whole header block: from the accept for a new connection, from the first
// byte of the next request on a kept-alive one.
inline constexpr Seconds kDefaultHeaderTimeout{15};
// A kept-alive connection with no request started is closed after this.
inline constexpr Seconds kDefaultKeepAliveTimeout{5};
// A body must average this many bytes per second, counting only the time
// the host waited for it, once the grace period is used up.
inline constexpr double kDefaultMinBodyRate = 1024;
inline constexpr Seconds kBodyRateGrace{10};
// Longest wait for the next body bytes (ReadClient, read-ahead, draining).
inline constexpr Seconds kDefaultBodyTimeout{30};
// Longest wait for the client to accept more response bytes.
inline constexpr Seconds kDefaultWriteTimeout{30};
// Longest wait for running requests after SIGTERM/SIGINT.
inline constexpr Seconds kDefaultShutdownTimeout{30};


// After a refusal the host reads (and discards) what the client still sends
// for this long, so that the answer is not lost to a connection reset.
inline constexpr Seconds kLingerTime{1};

// Most bytes one socket read or file read takes.
inline constexpr std::size_t kIoBlock = 64 * 1024;

// A connection buffer larger than this is given back after each request.
inline constexpr std::size_t kIdleBufferBytes = 4 * 1024;

// Freed memory is handed back to the system once this many connections
// have closed since the most open at once (a burst of held connections
// ending), a moment after the last of them.
inline constexpr std::size_t kTrimAfterCloses = 256;
inline constexpr Seconds kTrimDelay{1};

// 503 answers being written at once; beyond that a refused socket is closed.
inline constexpr std::size_t kMaxRefusalsInFlight = 256;

inline constexpr int kListenBacklog = 128;

}  // namespace qxhost
