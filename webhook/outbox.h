// SPDX-License-Identifier: Apache-2.0
// The events of one outbox folder as the deliverer and the operator's
// command see them: what is pending or failed, one event held for delivery,
// and what becomes of it after an attempt.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/webhook_outbox.h"

namespace qxl::webhook {

struct EventSummary {
    qxkit::OutboxEvent event;
    qxkit::DeliveryAttempts attempts;
    std::string segment;  // the segment file it is a record of; empty for an event file of its own
};

// The events in dir (pending: the records of its segments not noted as
// delivered, and event files) or in dir/failed, oldest first; what is not an
// event is passed over.
std::vector<EventSummary> ListEvents(const std::string& dir, bool failed = false);

// One pending event taken for delivery. An event file of its own is held
// under an exclusive lock (so that the operator's command and a deliverer
// never send it at once); a segment's records are sent only by the outbox's
// one deliverer (Deliverer's lock file).
class HeldEvent {
public:
    // nullopt when the event is gone, held by another, or not an event.
    static std::optional<HeldEvent> Take(const std::string& dir, const EventSummary& summary);

    HeldEvent(HeldEvent&& other) noexcept;
    HeldEvent& operator=(HeldEvent&&) = delete;
    ~HeldEvent();

    const qxkit::OutboxEvent& Event() const { return event_; }
    const qxkit::DeliveryAttempts& Attempts() const { return attempts_; }

    // Delivered: the event (or its record, noted as done) and its attempts go.
    void Delivered();
    // An attempt failed: counted, with the time of the next one.
    void Failed(int64_t nextAt, const std::string& error);
    // Retries ran out: kept as an event file in the failed folder.
    void GiveUp(const std::string& error);

private:
    HeldEvent(std::string dir, std::string segment, int fd, qxkit::OutboxEvent event,
              qxkit::DeliveryAttempts attempts);
    std::string Path(std::string_view suffix) const;
    void Gone();
    std::string dir_, segment_;
    int fd_ = -1;
    qxkit::OutboxEvent event_;
    qxkit::DeliveryAttempts attempts_;
};

// The pending events of one outbox as a deliverer keeps them between its
// passes: each segment is read on from where the last look stopped, so a
// pass costs what was appended since, not the whole backlog again.
class OutboxView {
public:
    explicit OutboxView(std::string dir) : dir_(std::move(dir)) {}

    // New records of known segments, new segments, event files of their own;
    // forgets segments that are gone.
    void Refresh();
    // Every pending event, with its attempts.
    std::vector<const EventSummary*> Pending() const;
    // After an attempt: gone (delivered, or kept as failed), or to be tried
    // again with these attempts.
    void Gone(const std::string& id) { pending_.erase(id); }
    void Retry(const std::string& id, const qxkit::DeliveryAttempts& attempts);

private:
    struct Cursor {
        std::size_t offset = 0;
    };
    std::string dir_;
    std::map<std::string, Cursor, std::less<>> segments_;
    std::map<std::string, EventSummary, std::less<>> pending_;
};

// Removes the segments of dir whose every record is delivered and that no
// process appends to any more (no shared lock left on them).
void RemoveFinishedSegments(const std::string& dir);

// Moves failed events back to the pending folder with their attempts reset,
// so that the deliverer sends them again, retried for RetryFor from now: the
// one named, or all of them when id is empty. The ids moved.
std::vector<std::string> ResendFailed(const std::string& dir, const std::string& id, int64_t now);

}  // namespace qxl::webhook
