// SPDX-License-Identifier: Apache-2.0
// The host's counters for Prometheus (--metrics): requests by status, the
// extensions' results and durations, body bytes, calls, refusals and slow
// clients, open connections; rendered in the text exposition format 0.0.4.
// Updated and rendered on the event loop's thread, except the body bytes,
// which calls add to as they read.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host_limits.h"

namespace qxhost {

// Why a request was answered 503.
enum class Busy { Connections, Calls, PendingCalls };

// Why the host closed a connection whose client was too slow.
enum class Slowness {
    Head,     // the request head did not come within --header-timeout (408)
    Body,     // the body fell below --min-body-rate or stalled (408, or ReadClient failed)
    GaveWay,  // its call gave way to waiting requests
    Answer,   // the answer was not taken within --write-timeout
};

// The label an extension's lpszLogData gives its result: the text itself
// when it is a number of at most 6 digits (Quaxel's status codes) or a name
// of lowercase letters, digits and hyphens, at most kMaxWordLabelLength long,
// that begins with a letter (Quaxel's resumable refusals, such as
// "tus-offset-mismatch"); "none" when empty; else "other". HostMetrics counts
// at most kMaxWordLabels names per mount, so that no extension can grow the
// label set without bound.
inline constexpr std::size_t kMaxWordLabelLength = 40;
inline constexpr std::size_t kMaxWordLabels = 100;
std::string ResultLabel(std::string_view logData);

class HostMetrics {
public:
    // Upper bounds of the duration histogram's buckets, in seconds.
    static constexpr std::array<double, 15> kDurationBuckets = {
        0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120, 300, 600, 1800, 3600};

    void Answered(unsigned status) { ++requests_[status]; }
    // A request whose extension was called ended after duration.
    void ExtensionDone(const std::string& mount, std::string_view logData, Seconds duration);
    void Unavailable(Busy why) { ++busy_[std::size_t(why)]; }
    void Slow(Slowness why) { ++slow_[std::size_t(why)]; }
    // A call went on without its thread (HSE_STATUS_PENDING), and ended.
    void CallPending() { ++pending_; }
    void PendingCallEnded() { --pending_; }
    std::size_t PendingCalls() const { return pending_; }
    void ConnectionOpened() { ++open_; }
    void ConnectionClosed() { --open_; }
    std::atomic<std::uint64_t>& BodyBytes() { return bodyBytes_; }

    // The exposition text; the calls running and waiting are the caller's.
    std::string Render(std::size_t callsRunning, std::size_t callsWaiting) const;

    // Families of another part of the process (the webhook deliverer),
    // rendered after the host's own; set before serving starts.
    void AddSection(std::function<std::string()> render) { sections_.push_back(std::move(render)); }

private:
    std::vector<std::function<std::string()>> sections_;
    struct Histogram {
        std::array<std::uint64_t, kDurationBuckets.size()> buckets{};  // not cumulative
        std::uint64_t count = 0;
        double sum = 0;
    };

    std::map<unsigned, std::uint64_t> requests_;
    std::map<std::pair<std::string, std::string>, std::uint64_t> results_;  // mount, result
    std::map<std::string, std::set<std::string>> words_;  // by mount: the names counted
    std::map<std::string, Histogram> durations_;                            // by mount
    std::array<std::uint64_t, 3> busy_{};
    std::array<std::uint64_t, 4> slow_{};
    std::size_t open_ = 0;
    std::size_t pending_ = 0;
    std::atomic<std::uint64_t> bodyBytes_{0};
};

}  // namespace qxhost
