// SPDX-License-Identifier: Apache-2.0
// A connection's socket as the extension's thread uses it while the event
// loop has handed the connection over: blocking reads and writes with a
// deadline each, done on the non-blocking descriptor with poll, so no
// io_context is involved and the loop's thread is never waited on.
#pragma once

#include <span>

#include "host/host_limits.h"
#include "host/net.h"
#include "host/write_delay.h"

namespace qxhost {

class BlockingSocket {
public:
    // socket is in non-blocking mode and has no asynchronous operation
    // pending for as long as this object is used; delay, when given, is the
    // connection's (its writes count there).
    explicit BlockingSocket(tcp::socket& socket, WriteDelay* delay = nullptr)
        : socket_(socket), delay_(delay) {}

    // Reads at least one and at most into.size() bytes, waiting at most
    // maxWait (beast::error::timeout then); waited is the time spent waiting.
    // A wait ends early with net::error::operation_aborted when the
    // descriptor wakeFd (if not -1) becomes readable.
    ErrorCode ReadSome(net::mutable_buffer into, Seconds maxWait, std::size_t& got, Seconds& waited,
                       int wakeFd = -1);

    // Sends every byte, each wait for the client at most timeout.
    ErrorCode Write(std::span<const net::const_buffer> buffers, Seconds timeout);

    // The descriptor, for an end of the connection from another thread.
    int NativeHandle() { return socket_.native_handle(); }

private:
    // Waits until the descriptor is ready for events or deadline passes, or
    // wakeFd is readable (operation_aborted).
    ErrorCode Wait(short events, std::chrono::steady_clock::time_point deadline, int wakeFd = -1);

    tcp::socket& socket_;
    WriteDelay* delay_;
};

}  // namespace qxhost
