// SPDX-License-Identifier: Apache-2.0
// Notices of upload results to the site's backend (webhooks): each result is
// an event written durably to the outbox before the client hears its answer;
// the deliverer (webhook/) signs and posts it, retrying until it is taken.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "request/request.h"

namespace qxl {

// Why an upload's event could not be queued: the outbox was full before the
// body was read, or the event could not be written once the upload ended.
enum class EventVerdict { OutboxFull, NotQueued };

// [Webhook] Url is set.
bool WebhookOn(const Request& req);

// The outbox folder: [Webhook] Outbox, else the state folder's "webhooks".
std::string OutboxDirectory(const Request& req);

// The outbox holds MaxPending events or more (looked at, at most, once a
// second per folder): a new event would not fit.
bool OutboxFull(const Request& req);

// Queues {"type":"upload.finished","timestamp":<RFC 3339 UTC>,"data":data}
// under a new event id. No error once the event is on disk; otherwise the
// error that kept it off (ENOSPC for a full outbox, included).
[[nodiscard]] std::error_code QueueUploadEvent(const Request& req, std::string_view data);

}  // namespace qxl
