// SPDX-License-Identifier: Apache-2.0
#include "webhook/metrics_text.h"

namespace qxl::webhook {

// Renders one snapshot of the delivery counts as Prometheus text, the HELP and TYPE lines of each
// metric ahead of its samples, from nothing but the struct passed in.
std::string WebhookMetricsText(const DeliveryStats& stats) {
    std::string out;
    out += "# HELP quaxel_webhook_events_total Webhook deliveries, by result: delivered (taken), retried "
           "(an attempt failed), failed (retries ran out; kept).\n";
    out += "# TYPE quaxel_webhook_events_total counter\n";
    // retried counts attempts, the other two results count events: an event that fails twice and
    // then arrives adds 2 to retried and 1 to delivered.
    out += "quaxel_webhook_events_total{result=\"delivered\"} " + std::to_string(stats.delivered) + "\n";
    out += "quaxel_webhook_events_total{result=\"retried\"} " + std::to_string(stats.retried) + "\n";
    out += "quaxel_webhook_events_total{result=\"failed\"} " + std::to_string(stats.failed) + "\n";
    out += "# HELP quaxel_webhook_pending_events Events waiting in the outboxes this process delivers.\n";
    out += "# TYPE quaxel_webhook_pending_events gauge\n";
    out += "quaxel_webhook_pending_events " + std::to_string(stats.pending) + "\n";
    out += "# HELP quaxel_webhook_oldest_pending_seconds Age of the oldest pending event.\n";
    out += "# TYPE quaxel_webhook_oldest_pending_seconds gauge\n";
    out += "quaxel_webhook_oldest_pending_seconds " + std::to_string(stats.oldestPendingSeconds) + "\n";
    return out;
}

}  // namespace qxl::webhook
