// SPDX-License-Identifier: Apache-2.0
// The webhook outbox on disk, shared by the extension that queues events and
// the deliverer that sends them: one file per event, named after its id,
// holding the configuration it came from, when it was made and the exact
// body that is signed and posted. Delivered events are removed; events whose
// retries ran out move to the folder kFailedFolder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qxkit {

inline constexpr std::string_view kEventSuffix = ".event";
// Beside an event while it waits for its next try: attempts so far, when
// the next one is due, and the last failure.
inline constexpr std::string_view kAttemptsSuffix = ".attempts";
inline constexpr std::string_view kFailedFolder = "failed";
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
