// SPDX-License-Identifier: Apache-2.0
// The events of one outbox folder as the deliverer and the operator's
// command see them: what is pending or failed, one event held for delivery
// at a time, and what becomes of it after an attempt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/webhook_outbox.h"

namespace qxl::webhook {

struct EventSummary {
    std::string id;
    int64_t created = 0;
    qxkit::DeliveryAttempts attempts;
};

// The events in dir (pending) or in dir/failed, oldest first; files that are
// not events are passed over.
std::vector<EventSummary> ListEvents(const std::string& dir, bool failed = false);

// One pending event under an exclusive lock (no other deliverer, here or on
// another host sharing the folder, sends it meanwhile), released with it.
class HeldEvent {
public:
    // nullopt when the event is gone, held by another, or not an event file.
    static std::optional<HeldEvent> Take(const std::string& dir, const std::string& id);

    HeldEvent(HeldEvent&& other) noexcept;
    HeldEvent& operator=(HeldEvent&&) = delete;
    ~HeldEvent();

    const qxkit::OutboxEvent& Event() const { return event_; }
    const qxkit::DeliveryAttempts& Attempts() const { return attempts_; }

    // Delivered: the event and its attempts go.
    void Delivered();
    // An attempt failed: counted, with the time of the next one.
    void Failed(int64_t nextAt, const std::string& error);
    // Retries ran out: moved to the failed folder, kept.
    void GiveUp(const std::string& error);

private:
    HeldEvent(std::string dir, std::string id, int fd);
    std::string Path(std::string_view suffix) const;
    std::string dir_, id_;
    int fd_ = -1;
    qxkit::OutboxEvent event_;
    qxkit::DeliveryAttempts attempts_;
};

// Moves failed events back to the pending folder with their attempts reset,
// so that the deliverer sends them again, retried for RetryFor from now: the
// one named, or all of them when id is empty. The ids moved.
std::vector<std::string> ResendFailed(const std::string& dir, const std::string& id, int64_t now);

}  // namespace qxl::webhook
