// SPDX-License-Identifier: Apache-2.0
// Admission to extension calls on the event loop: a request asks, and its
// start runs when a call may begin (at once or when another ends), or its
// refusal when it has waited kCallQueueWait. While requests wait, running
// calls whose bodies lag behind GiveWayRate are told to give way, the
// furthest behind first, so that a few slow bodies cannot keep every call.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <string>
#include <unordered_map>

#include "host/call_admission.h"

namespace qxhost {

class CallGate {
public:
    using Id = CallAdmission::Id;

    // What the gate asks of a running call: how far its body lags behind
    // (bytes, more than 0: behind), and to give way.
    struct Body {
        std::function<double(CallAdmission::Clock::time_point)> behind;
        std::function<void()> giveWay;
    };

    CallGate(boost::asio::io_context& ioc, std::size_t maxCalls, std::size_t perClient);

    // A new request's id for Ask and Leave.
    Id NextId() { return next_++; }

    // Exactly one of start and refuse runs, on the loop's thread; start may
    // run before Ask returns. held: the request's body is all in the host's
    // hands (it waits ahead of those still arriving).
    void Ask(Id id, const std::string& client, bool held, Body body, std::function<void()> start,
             std::function<void()> refuse);

    // The call id ended (on the loop's thread).
    void Leave(Id id);

    std::size_t Running() const { return admission_.Running(); }
    std::size_t Queued() const { return admission_.Waiting(); }

private:
    struct Waiting {
        std::function<void()> start;
        std::function<void()> refuse;
    };
    void Arm();
    void ArmCheck();
    void CheckGiveWay();
    void Started(const std::vector<Id>& ids);

    CallAdmission admission_;
    boost::asio::steady_timer timer_;
    boost::asio::steady_timer check_;
    std::unordered_map<Id, Waiting> waiting_;
    std::unordered_map<Id, Body> bodies_;  // of waiting and running calls
    Id next_ = 1;
    CallAdmission::Clock::time_point lastForArriving_{};
    bool armed_ = false;
    bool checkArmed_ = false;
};

}  // namespace qxhost
