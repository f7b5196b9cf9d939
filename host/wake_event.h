// SPDX-License-Identifier: Apache-2.0
// An event one thread signals to end another's poll at once: how the loop
// ends an extension call's wait for body bytes when the call must give way.
// Signalled once, it stays signalled.
#pragma once

namespace qxhost {

class WakeEvent {
public:
    // Without a descriptor to spare, Fd() is -1: the wait then ends at its
    // deadline and the next read sees the request instead.
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Readable for poll once signalled.
    int Fd() const { return fd_; }
    void Signal();

private:
    int fd_;
};

}  // namespace qxhost
