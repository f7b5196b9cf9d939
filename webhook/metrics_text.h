// SPDX-License-Identifier: Apache-2.0
// The deliverer's counters in Prometheus's text format, for a host's
// --metrics.
#pragma once

#include <string>

#include "webhook/deliverer.h"

namespace qxl::webhook {

// quaxel_webhook_events_total{result="delivered|retried|failed"},
// quaxel_webhook_pending_events, quaxel_webhook_oldest_pending_seconds.
std::string WebhookMetricsText(const DeliveryStats& stats);

}  // namespace qxl::webhook
