// SPDX-License-Identifier: Apache-2.0
#include "host/call_gate.h"

namespace qxhost {

// Carries out on the event loop what the admission bookkeeping decides. Ask starts a call or parks
// its two callbacks in waiting_, and Leave runs the starts of the requests let in by a freed
// place. While requests wait, one timer refuses those whose wait is over and the other looks again
// for lagging calls. An id in bodies_ but not in waiting_ belongs to a running call, and
// CheckGiveWay relies on that.
CallGate::CallGate(boost::asio::io_context& ioc, std::size_t maxCalls, std::size_t perClient)
    : admission_(maxCalls, perClient), timer_(ioc), check_(ioc) {}

void CallGate::Ask(Id id, const std::string& client, bool held, Body body, std::function<void()> start,
                   std::function<void()> refuse) {
    // Stored before start can run, so that a start which ends its call at once leaves no entry
    // behind.
    bodies_.emplace(id, std::move(body));
    if (admission_.Enter(id, client, CallAdmission::Clock::now(),
                         held ? CallAdmission::Body::Held : CallAdmission::Body::Arriving)) {
        start();
        return;
    }
    waiting_.emplace(id, Waiting{std::move(start), std::move(refuse)});
    Arm();
    CheckGiveWay();
}

void CallGate::Leave(Id id) {
    bodies_.erase(id);
    Started(admission_.Leave(id));
}

void CallGate::Started(const std::vector<Id>& ids) {
    for (const auto id : ids) {
        // The entry leaves the map before its start runs, so the callback may change waiting_
        // without destroying itself.
        auto node = waiting_.extract(id);
        if (!node.empty()) node.mapped().start();
    }
}

void CallGate::CheckGiveWay() {
    if (admission_.Waiting() == 0) return;
    const auto now = CallAdmission::Clock::now();
    std::vector<std::pair<Id, double>> behind;
    for (const auto& [id, body] : bodies_) {
        if (waiting_.contains(id)) continue;
        if (const double lag = body.behind(now); lag > 0) behind.emplace_back(id, lag);
    }
    // The time is noted only when a call was really chosen for an arriving request, so a check
    // that finds none does not use up the interval.
    const bool arrivingMay = now - lastForArriving_ >= ToClock(kGiveWayToArriving);
    const auto chosen = admission_.ChooseGiveWay(std::move(behind), arrivingMay ? 1 : 0);
    if (chosen.forArriving > 0) lastForArriving_ = now;
    for (const auto id : chosen.calls) bodies_.at(id).giveWay();
    // Calls still keeping up now may fall behind while the requests wait.
    ArmCheck();
}

void CallGate::ArmCheck() {
    // Setting the expiry again would cancel the pending wait, and steady new requests could put
    // the check off without end.
    if (checkArmed_ || admission_.Waiting() == 0) return;
    checkArmed_ = true;
    check_.expires_after(ToClock(kGiveWayCheck));
    check_.async_wait([this](const boost::system::error_code& ec) {
        checkArmed_ = false;
        if (!ec) CheckGiveWay();
    });
}

void CallGate::Arm() {
    // An armed timer stays as it is even if the oldest request has started since. It then fires
    // early, refuses only what is due, and Arm sets it for the oldest one left.
    if (armed_ || admission_.Waiting() == 0) return;
    armed_ = true;
    timer_.expires_at(admission_.OldestSince() + ToClock(kCallQueueWait));
    timer_.async_wait([this](const boost::system::error_code& ec) {
        armed_ = false;
        if (ec) return;
        for (const auto id : admission_.Expire(CallAdmission::Clock::now(), kCallQueueWait)) {
            bodies_.erase(id);
            auto node = waiting_.extract(id);
            if (!node.empty()) node.mapped().refuse();
        }
        Arm();
    });
}

}  // namespace qxhost
