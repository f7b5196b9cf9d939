// SPDX-License-Identifier: Apache-2.0
// The deliverer: sends the events of the outboxes that the served
// configurations name to their [Webhook] Url, signed the Standard Webhooks
// way, until each is taken (any 2xx) or its RetryFor runs out. Each outbox
// has one deliverer at a time among all processes and hosts that share it
// (a lock file in the folder); a new event is seen at once (inotify), a
// failed attempt is tried again after a backoff that doubles, with jitter.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/http_post.h"
#include "webhook/outbox.h"

namespace qxl::webhook {

using ErrorLog = std::function<void(const std::string& line)>;

struct DeliveryStats {
    uint64_t delivered = 0;  // events taken by the receiver
    uint64_t retried = 0;    // attempts that failed and will be tried again
    uint64_t failed = 0;     // events whose retries ran out (kept in failed/)
    uint64_t pending = 0;    // events waiting in the outboxes this process delivers
    int64_t oldestPendingSeconds = 0;
};

// The [Webhook] settings of one configuration file, as the deliverer reads
// them (again for every pass, so an edit is seen without a restart).
struct WebhookTarget {
    std::string url, secret, outbox;
    int64_t retryForSeconds = 0;
    int64_t timeoutSeconds = 0;
};
WebhookTarget ReadWebhookTarget(const std::string& configPath);

// The wait before the attempt after `failures` failed ones: 1 s doubling to
// at most an hour, times a random factor in [0.5, 1.5).
int64_t BackoffSeconds(int failures, double random01);

// Tries one held event now; what became of it goes into stats. True when the
// event is gone from the pending ones (delivered, or kept as failed).
bool DeliverOne(HeldEvent& held, qxkit::HttpPoster& poster, int64_t now, const ErrorLog& log, DeliveryStats& stats);

// The configuration files of the extensions mounted at mountPaths, as the
// extension finds them ($QUAXEL_CONFIG_DIR, else /etc/quaxel/), each once.
std::vector<std::string> ConfigurationsOf(const std::vector<std::string>& mountPaths);

class Deliverer {
public:
    Deliverer(std::vector<std::string> configPaths, ErrorLog log, int workers = 4);
    ~Deliverer();
    Deliverer(const Deliverer&) = delete;
    Deliverer& operator=(const Deliverer&) = delete;

    DeliveryStats Stats() const;

private:
    void Loop();
    void Pass(int64_t now);
    void Work();

    std::vector<std::string> configs_;
    ErrorLog log_;
    mutable std::mutex mutex_;
    std::condition_variable work_, done_;
    std::vector<std::pair<std::string, EventSummary>> queue_;  // (outbox, event)
    std::size_t busy_ = 0;
    DeliveryStats stats_;
    std::map<std::string, int> elected_;  // outbox -> its lock file, held
    std::map<std::string, OutboxView> views_;  // outbox -> what is pending in it
    std::map<std::string, int> watches_;  // outbox -> inotify watch
    int inotify_ = -1;
    int wake_ = -1;  // eventfd: Stop
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
    std::thread loop_;
};

}  // namespace qxl::webhook
