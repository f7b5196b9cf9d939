// SPDX-License-Identifier: Apache-2.0
// The webhook outbox on disk, shared by the extension that queues events and
// the deliverer that sends them. Each event holds its id, the configuration
// it came from, when it was made and the exact body that is signed and
// posted. The extension appends events to segment files (one per process at a
// time, kSegmentSuffix), so that the events of concurrent uploads share one
// sync; the deliverer notes delivered ones beside each segment
// (kDoneSuffix) and removes a segment once every event of it is delivered
// and no process appends to it. An event whose retries ran out is kept as a
// file of its own in kFailedFolder; one sent again is a file of its own in
// the outbox (kEventSuffix).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxkit {

inline constexpr std::string_view kEventSuffix = ".event";
inline constexpr std::string_view kSegmentSuffix = ".events";
inline constexpr std::string_view kDoneSuffix = ".done";
// A segment is left for a new one past this size.
inline constexpr std::size_t kSegmentBytes = std::size_t(4) << 20;
// Beside an event while it waits for its next try: attempts so far, when
// the next one is due, and the last failure.
inline constexpr std::string_view kAttemptsSuffix = ".attempts";
inline constexpr std::string_view kFailedFolder = "failed";
// In the outbox: held by the one process that delivers it.
inline constexpr std::string_view kDelivererLock = ".deliverer.lock";
// The folder under the state folder when [Webhook] Outbox is empty.
inline constexpr std::string_view kDefaultOutboxFolder = "webhooks";

struct OutboxEvent {
    std::string id;          // the webhook-id: "msg_" and 32 hex digits
    std::string configPath;  // the configuration whose [Webhook] it goes to
    int64_t created = 0;     // unix seconds
    std::string body;        // the JSON posted, byte for byte
};

std::string OutboxEventText(const OutboxEvent& event);
// nullopt for a text that is not an event file (a torn or foreign file).
std::optional<OutboxEvent> ParseOutboxEvent(std::string_view text);

// One event as a record of a segment: its length, then its text.
std::string SegmentRecord(const OutboxEvent& event);
// The whole records of a segment's text, in order; a record cut short (a
// process that died while appending) and what follows it are left out.
std::vector<OutboxEvent> ParseSegment(std::string_view text);
// The same, appended to events; returns how many bytes of text the whole
// records took (where a reader that comes back later goes on).
std::size_t ParseSegmentInto(std::string_view text, std::vector<OutboxEvent>& events);
// How many whole records the text holds, without reading them.
std::size_t CountSegmentRecords(std::string_view text);

// Whether name could be an event id (no '/', no leading '.'): a file name
// made from it stays inside the outbox.
bool IsEventId(std::string_view name);

struct DeliveryAttempts {
    int attempts = 0;
    int64_t nextAt = 0;  // unix seconds
    // When the retry window started (unix seconds): 0 for the event's own
    // creation, later for an event an operator sent again.
    int64_t since = 0;
    std::string lastError;
};
std::string DeliveryAttemptsText(const DeliveryAttempts& attempts);
DeliveryAttempts ParseDeliveryAttempts(std::string_view text);

}  // namespace qxkit
