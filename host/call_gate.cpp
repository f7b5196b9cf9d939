#include "host/call_gate.h"

namespace qxhost {

CallGate::CallGate(boost::asio::io_context& ioc, std::size_t maxCalls, std::size_t perClient)
    : admission_(maxCalls, perClient), timer_(ioc) {}

void CallGate::Ask(const std::string& client, std::function<void()> start,
                   std::function<void()> refuse) {
    const auto id = next_++;
    if (admission_.Enter(id, client, CallAdmission::Clock::now())) {
        start();
        return;
    }
    waiting_.emplace(id, Waiting{std::move(start), std::move(refuse)});
    Arm();
}

void CallGate::Leave(const std::string& client) { Started(admission_.Leave(client)); }

void CallGate::Started(const std::vector<CallAdmission::Id>& ids) {
    for (const auto id : ids) {
        auto node = waiting_.extract(id);
        if (!node.empty()) node.mapped().start();
    }
}

void CallGate::Arm() {
    if (armed_ || admission_.Waiting() == 0) return;
    armed_ = true;
    timer_.expires_at(admission_.OldestSince() + ToClock(kCallQueueWait));
    timer_.async_wait([this](const boost::system::error_code& ec) {
        armed_ = false;
        if (ec) return;
        for (const auto id : admission_.Expire(CallAdmission::Clock::now(), kCallQueueWait)) {
            auto node = waiting_.extract(id);
            if (!node.empty()) node.mapped().refuse();
        }
        Arm();
    });
}

}  // namespace qxhost
