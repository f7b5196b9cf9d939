// SPDX-License-Identifier: Apache-2.0
#include "webhook/deliverer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <set>

#include "common/text.h"
#include "config/policy.h"
#include "kit/hmac_signing.h"
#include "kit/quiet_thread.h"
#include "kit/webhook_outbox.h"
#include "platform/profile_cache.h"
#include "platform/system.h"

namespace qxl::webhook {
namespace {

// Sends the events waiting in outbox folders to their receivers. One loop thread makes the passes:
// it claims each outbox by locking a file in it, refreshes a view of what is pending, queues what
// is due, then sleeps until a folder changes, a second passes or the stop comes. Worker threads
// take events off the queue, try them with DeliverOne and report the result to the view. The mutex
// guards the queue, the busy count and the statistics; a pass ends only when its queue is worked
// off or the deliverer stops.
int64_t Now() { return int64_t(std::time(nullptr)); }


// One generator per thread, so the workers share no state here, each seeded from random_device so
// that their waits differ.
double Random01() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace

WebhookTarget ReadWebhookTarget(const std::string& configPath) {
    // Through the process's parse of each version of the file: a look per
    // event, not a read and a parse per key.
    const std::shared_ptr<const Policy> policy = CurrentPolicy(configPath);
    WebhookTarget target;
    target.url = policy->webhookUrl;
    target.secret = policy->webhookSecret;
    target.retryForSeconds = policy->webhookRetryFor;
    target.timeoutSeconds = policy->webhookTimeout.count();
    target.outbox = policy->WebhookOutboxFolder();
    return target;
}

std::vector<std::string> ConfigurationsOf(const std::vector<std::string>& mountPaths) {
    std::vector<std::string> paths;
    const std::string dir = platform::ConfigurationDirectory();
    for (const std::string& mount : mountPaths) {
        std::string path = ConfigurationPathFor(mount, dir);
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }
    return paths;
}

int64_t BackoffSeconds(int failures, double random01) {
    // The clamp keeps the power small for a large count, and the cap comes before the random
    // factor. 4 failures give 2^3 = 8 s, with random01 0.25 a wait of 8 * 0.75 = 6 s; 13 give
    // 4096, cut to 3600 and spread over 1800 to 5400 s.
    const double base = std::min(3600.0, std::ldexp(1.0, std::clamp(failures - 1, 0, 12)));
    return std::max<int64_t>(1, int64_t(std::llround(base * (0.5 + random01))));
}

bool DeliverOne(HeldEvent& held, qxkit::HttpPoster& poster, int64_t now, const ErrorLog& log, DeliveryStats& stats) {
    const qxkit::OutboxEvent& event = held.Event();
    // The settings come from the configuration that the event itself names, so events of several
    // configurations can share an outbox.
    const WebhookTarget target = ReadWebhookTarget(event.configPath);
    std::vector<qxkit::HeaderField> headers{{"webhook-id", event.id},
                                            {"webhook-timestamp", std::to_string(now)}};
    qxkit::PostResult result;
    // A missing Url or a malformed Secret counts as a failed attempt without a post, so the event
    // can still go out once the settings are mended.
    if (target.url.empty()) {
        result.error = "no [Webhook] Url in " + event.configPath;
    } else if (!target.secret.empty() && !qxkit::StandardWebhooksKey(target.secret)) {
        result.error = "[Webhook] Secret in " + event.configPath + " is not whsec_ followed by base64";
    } else {
        // The signature covers the same now that the webhook-timestamp header carries; the
        // receiver checks it against that header, so the two must not differ.
        if (auto key = qxkit::StandardWebhooksKey(target.secret))
            headers.push_back({"webhook-signature",
                               qxkit::StandardWebhooksSignature(*key, event.id, now, event.body)});
        result = poster.Post(target.url, headers, event.body, std::chrono::seconds(target.timeoutSeconds));
    }
    if (result.Delivered()) {
        held.Delivered();
        ++stats.delivered;
        return true;
    }
    const int attempt = held.Attempts().attempts + 1;
    // since is set when the operator sends a failed event again, which restarts its window;
    // otherwise the window runs from the event's creation.
    const int64_t since = held.Attempts().since != 0 ? held.Attempts().since : event.created;
    const int64_t next = now + BackoffSeconds(attempt, Random01());
    const std::string where = target.url.empty() ? std::string("nowhere") : target.url;
    // Judged by when the next attempt would come, not by now: with since 1000, RetryFor 60 and now
    // 1055, a wait of 6 s gives 1061 - 1000 = 61, so the event is given up already.
    if (next - since > target.retryForSeconds) {
        held.GiveUp(result.error);
        ++stats.failed;
        log("webhook: event " + event.id + " to " + where + ": attempt " + std::to_string(attempt) +
            " failed (" + result.error + "); retried for " + std::to_string(target.retryForSeconds) +
            " s, kept as failed");
        return true;
    }
    held.Failed(next, result.error);
    ++stats.retried;
    log("webhook: event " + event.id + " to " + where + ": attempt " + std::to_string(attempt) + " failed (" +
        result.error + "); next in " + std::to_string(next - now) + " s");
    return false;
}

Deliverer::Deliverer(std::vector<std::string> configPaths, ErrorLog log, int workers)
    : configs_(std::move(configPaths)), log_(std::move(log)) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // At least one worker, or a pass with due events would wait on done_ until the stop.
    for (int i = 0; i < std::max(1, workers); ++i) workers_.push_back(qxkit::QuietThread([this] { Work(); }));
    loop_ = qxkit::QuietThread([this] { Loop(); });
}

Deliverer::~Deliverer() {
    stop_ = true;
    const uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    {
        // Held so that the notify can't fall between a thread's test of stop_ and its going to
        // sleep, where it would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        work_.notify_all();
        done_.notify_all();
    }
    if (loop_.joinable()) loop_.join();
    for (std::thread& t : workers_) t.join();
    // Closing drops the outbox locks and lets another deliverer take over, so it comes only after
    // the workers have finished their posts.
    for (const auto& [dir, fd] : elected_) ::close(fd);
    if (inotify_ >= 0) ::close(inotify_);
    if (wake_ >= 0) ::close(wake_);
}

DeliveryStats Deliverer::Stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

void Deliverer::Work() {
    std::unique_ptr<qxkit::HttpPoster> poster;
    for (;;) {
        std::pair<std::string, EventSummary> item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            item = std::move(queue_.back());
            queue_.pop_back();
            // Raised under the same lock as the pop, so the queue never looks worked off while an
            // event is in hand.
            ++busy_;
        }
        DeliveryStats mine;
        std::optional<bool> gone;
        qxkit::DeliveryAttempts attempts;
        try {
            if (!poster) poster = std::make_unique<qxkit::HttpPoster>();
            if (std::optional<HeldEvent> held = HeldEvent::Take(item.first, item.second)) {
                gone = DeliverOne(*held, *poster, Now(), log_, mine);
                attempts = held->Attempts();
            }
        } catch (const std::exception& e) {
            log_(std::string("webhook: ") + e.what());
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto view = views_.find(item.first); view != views_.end()) {
            if (!gone || *gone) {
                // Delivered, kept as failed, or taken by another meanwhile.
                view->second.Gone(item.second.event.id);
            } else {
                // The view doesn't read the attempts file again for a known event; without this
                // the next pass would find the old nextAt and send at once.
                view->second.Retry(item.second.event.id, attempts);
            }
        }
        stats_.delivered += mine.delivered;
        stats_.retried += mine.retried;
        stats_.failed += mine.failed;
        --busy_;
        if (queue_.empty() && busy_ == 0) done_.notify_all();
    }
}

void Deliverer::Pass(int64_t now) {
    std::set<std::string> outboxes;
    for (const std::string& config : configs_) {
        const WebhookTarget target = ReadWebhookTarget(config);
        if (!target.url.empty() && !target.outbox.empty()) outboxes.insert(target.outbox);
    }
    uint64_t pending = 0;
    int64_t oldest = 0;
    std::vector<std::pair<std::string, EventSummary>> due;
    for (const std::string& dir : outboxes) {
        if (!elected_.count(dir)) {
            (void)::mkdir(dir.c_str(), 0777);
            const std::string lockPath = dir + "/" + std::string(qxkit::kDelivererLock);
            const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) continue;
            // Another process or host delivers this outbox; it is tried
            // again at every pass, so a deliverer that stops is replaced.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                continue;
            }
            elected_[dir] = fd;
            if (inotify_ >= 0) {
                // Watched before the view is refreshed, so an event that arrives after the look
                // wakes the loop. IN_MOVED_TO reports files renamed in, IN_MODIFY appended
                // records.
                const int watch = ::inotify_add_watch(inotify_, dir.c_str(), IN_MOVED_TO | IN_MODIFY);
                if (watch >= 0) watches_[dir] = watch;
            }
        }
        RemoveFinishedSegments(dir);
        // Used without the mutex: the workers touch the views only while they have an event in
        // hand, and the last pass waited for that to end.
        OutboxView& view = views_.try_emplace(dir, dir).first->second;
        view.Refresh();
        for (const EventSummary* event : view.Pending()) {
            ++pending;
            if (oldest == 0 || event->event.created < oldest) oldest = event->event.created;
            // Copied, as a worker's report may drop the entry from the view. Events not yet due
            // only count as pending.
            if (event->attempts.nextAt <= now) due.emplace_back(dir, *event);
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    stats_.pending = pending;
    stats_.oldestPendingSeconds = oldest == 0 ? 0 : std::max<int64_t>(0, now - oldest);
    if (due.empty()) return;
    // Oldest last in the vector: the workers take from the back.
    std::reverse(due.begin(), due.end());
    queue_ = std::move(due);
    work_.notify_all();
    done_.wait(lock, [&] { return stop_ || (queue_.empty() && busy_ == 0); });
}

void Deliverer::Loop() {
    while (!stop_) {
        Pass(Now());
        std::array<pollfd, 2> fds{{{wake_, POLLIN, 0}, {inotify_, POLLIN, 0}}};
        // New events wake the loop at once; retries that come due, an outbox
        // another deliverer gave up and edited settings are seen within a
        // second.
        (void)::poll(fds.data(), inotify_ >= 0 ? 2 : 1, 1000);
        if (inotify_ >= 0 && (fds[1].revents & POLLIN)) {
            // Only the wake-up matters; the pass looks at the folders itself.
            alignas(inotify_event) std::array<char, 4096> buffer;
            // Emptied, or the next poll would return at once without news; the descriptor doesn't
            // block, so the read that finds nothing ends this.
            while (::read(inotify_, buffer.data(), buffer.size()) > 0) {
            }
        }
    }
}

}  // namespace qxl::webhook
