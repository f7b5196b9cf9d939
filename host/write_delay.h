// SPDX-License-Identifier: Apache-2.0
// When a connection turns Nagle's delay off. Before a connection's first
// write nothing is in flight, so it goes out whole at once either way; from
// the second write on a small piece could wait for the acknowledgement of
// the one before (a page written a line at a time, a file after its head,
// the answer after "100 Continue"), so the delay is off from then on. A
// connection that answers once with one write, as most uploads do, is
// spared the option's system call.
#pragma once

#include "host/net.h"

namespace qxhost {

class WriteDelay {
public:
    // Before every write on socket; the loop's and the call's thread take
    // turns, never both at once.
    void BeforeWrite(tcp::socket& socket) {
        if (writes_ == 1) {
            ErrorCode ignored;
            socket.set_option(tcp::no_delay(true), ignored);
        }
        if (writes_ < 2) ++writes_;
    }

private:
    unsigned writes_ = 0;
};

}  // namespace qxhost
