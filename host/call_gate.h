// Admission to extension calls on the event loop: a request asks, and its
// start runs when a call may begin (at once or when another ends), or its
// refusal when it has waited kCallQueueWait.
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
    CallGate(boost::asio::io_context& ioc, std::size_t maxCalls, std::size_t perClient);

    // Exactly one of start and refuse runs, on the loop's thread; start may
    // run before Ask returns.
    void Ask(const std::string& client, std::function<void()> start, std::function<void()> refuse);

    // A call of client ended (on the loop's thread).
    void Leave(const std::string& client);

    std::size_t Running() const { return admission_.Running(); }

private:
    struct Waiting {
        std::function<void()> start;
        std::function<void()> refuse;
    };
    void Arm();
    void Started(const std::vector<CallAdmission::Id>& ids);

    CallAdmission admission_;
    boost::asio::steady_timer timer_;
    std::unordered_map<CallAdmission::Id, Waiting> waiting_;
    CallAdmission::Id next_ = 1;
    bool armed_ = false;
};

}  // namespace qxhost
