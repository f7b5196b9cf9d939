// SPDX-License-Identifier: Apache-2.0
#include "host/metrics.h"

#include <algorithm>
#include <charconv>

namespace qxhost {
namespace {

// Counts the outcome of requests and renders the counts as Prometheus text. ExtensionDone reduces
// an extension's logged text to a bounded label through ResultLabel, then adds to the result
// counter and the duration histogram of its mount. Render turns the counters into families, each
// begun by Family and filled by Sample, with LabelValue and Number preparing text and fractions.
// Label arrays in Render and the enums in the header share one order, which has to change
// together.
std::string LabelValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // A quote or backslash gets a backslash before it: a"b becomes a\"b, as a bare quote would
        // end the label value early.
        if (c == '\\' || c == '"') out += '\\';
        // A line feed ends a sample, so it is written as a backslash and an n; continue keeps the
        // raw one out.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

std::string Number(double value) {
    char text[32];
    // to_chars without a precision writes the shortest digits that read back as the same double,
    // whatever the locale: 0.05 gives 0.05. That is at most 24 characters, so text is large
    // enough.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Has to come once per family, before its samples. The help text goes out unescaped, so it must
// hold no line feed or backslash.
void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// labels arrives as finished text without braces, its values already escaped by the caller. When
// it is empty the braces go too, giving a line such as "name 5".
void Sample(std::string& out, std::string_view name, std::string_view labels, std::string_view value) {
    out += name;
    if (!labels.empty()) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    out += value;
    out += '\n';
}

}  // namespace

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// A name such as "tus-offset-mismatch": a lowercase letter, then lowercase
// letters, digits and hyphens.
bool IsWordLabel(std::string_view text) {
    // The empty test comes first because front() needs a character.
    return !text.empty() && text.size() <= kMaxWordLabelLength && IsLower(text.front()) &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return IsLower(c) || IsDigit(c) || c == '-'; });
}

}  // namespace

std::string ResultLabel(std::string_view logData) {
    // Quaxel names the upload beside its code: "200 upload=1515098112".
    if (const auto id = logData.find(" upload="); id != std::string_view::npos) logData = logData.substr(0, id);
    // Text that begins with " upload=" is cut to nothing above and so counts as "none" too.
    if (logData.empty()) return "none";
    // all_of is true for an empty range, so this relies on the return above. "404" is a number;
    // "1234567" has seven digits, does not begin with a letter either, and becomes "other".
    const bool number = logData.size() <= 6 && std::all_of(logData.begin(), logData.end(), IsDigit);
    return number || IsWordLabel(logData) ? std::string(logData) : "other";
}

void HostMetrics::ExtensionDone(const std::string& mount, std::string_view logData, Seconds duration) {
    std::string label = ResultLabel(logData);
    // "none" and "other" have the form of a name themselves, so they are left out here and take no
    // place in the set. Numbers skip the set as well; their length already bounds them.
    if (IsWordLabel(label) && label != "none" && label != "other") {
        // Names are bounded per mount: past the first kMaxWordLabels, "other".
        std::set<std::string>& words = words_[mount];
        if (!words.contains(label)) {
            // A name already in the set keeps its own label when the set is full; only a new one,
            // the 101st, turns into "other".
            if (words.size() >= kMaxWordLabels)
                label = "other";
            else
                words.insert(label);
        }
    }
    ++results_[{mount, std::move(label)}];
    Histogram& h = durations_[mount];
    const double seconds = duration.count();
    // Finds the first bound that is not below the duration, since a bucket includes its bound: 0.1
    // s goes to 0.1, 0.3 s to 0.5.
    const auto bucket = std::lower_bound(kDurationBuckets.begin(), kDurationBuckets.end(), seconds);
    // A duration above 3600 s has no bucket here; it shows only in count and sum.
    if (bucket != kDurationBuckets.end()) ++h.buckets[std::size_t(bucket - kDurationBuckets.begin())];
    ++h.count;
    h.sum += seconds;
}

std::string HostMetrics::Render(std::size_t callsRunning, std::size_t callsWaiting) const {
    std::string out;
    Family(out, "quaxel_requests_total", "counter", "Requests answered, by HTTP status.");
    for (const auto& [status, n] : requests_)
        Sample(out, "quaxel_requests_total", "status=\"" + std::to_string(status) + "\"", std::to_string(n));

    Family(out, "quaxel_extension_results_total", "counter",
           "Requests an extension answered, by its mount and the result it logged (lpszLogData; "
           "Quaxel: "
           "the status code, or the name of a resumable upload's refusal).");
    for (const auto& [key, n] : results_)
        Sample(out, "quaxel_extension_results_total",
               "mount=\"" + LabelValue(key.first) + "\",result=\"" + LabelValue(key.second) + "\"",
               std::to_string(n));

    Family(out, "quaxel_extension_duration_seconds", "histogram",
           "Time from a request's arrival to the end of its answer, for requests an extension answered.");
    for (const auto& [mount, h] : durations_) {
        const std::string label = "mount=\"" + LabelValue(mount) + "\"";
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i < kDurationBuckets.size(); ++i) {
            // The format wants each bucket to include the smaller ones, while the histogram stores
            // them apart. Calls of 0.07 s and 0.3 s give 0 at 0.05, 1 at 0.1 and 0.25, and 2 from
            // 0.5 on.
            cumulative += h.buckets[i];
            Sample(out, "quaxel_extension_duration_seconds_bucket",
                   label + ",le=\"" + Number(kDurationBuckets[i]) + "\"", std::to_string(cumulative));
        }
        // Takes count, not cumulative, which lacks the durations above the last bound.
        Sample(out, "quaxel_extension_duration_seconds_bucket", label + ",le=\"+Inf\"", std::to_string(h.count));
        Sample(out, "quaxel_extension_duration_seconds_sum", label, Number(h.sum));
        Sample(out, "quaxel_extension_duration_seconds_count", label, std::to_string(h.count));
    }

    Family(out, "quaxel_request_body_bytes_total", "counter",
           "Request body bytes taken from clients (chunked framing included).");
    // Relaxed is enough: the number is read alone and orders no other data between the threads.
    Sample(out, "quaxel_request_body_bytes_total", {}, std::to_string(bodyBytes_.load(std::memory_order_relaxed)));

    Family(out, "quaxel_extension_calls_running", "gauge", "Extension calls running now (--max-calls).");
    Sample(out, "quaxel_extension_calls_running", {}, std::to_string(callsRunning));
    Family(out, "quaxel_extension_calls_pending", "gauge",
           "Extension calls going on without a thread now (asynchronous reads), beside --max-calls.");
    Sample(out, "quaxel_extension_calls_pending", {}, std::to_string(pending_));
    Family(out, "quaxel_extension_calls_waiting", "gauge", "Requests waiting for an extension call now.");
    Sample(out, "quaxel_extension_calls_waiting", {}, std::to_string(callsWaiting));

    Family(out, "quaxel_unavailable_total", "counter", "Requests and connections answered 503, by reason.");
    // In the order of Busy, whose values index busy_; a new reason needs a place in both and a
    // larger array.
    static constexpr std::array<const char*, 3> kBusy = {"connections", "calls", "pending_calls"};
    for (std::size_t i = 0; i < kBusy.size(); ++i)
        Sample(out, "quaxel_unavailable_total", std::string("reason=\"") + kBusy[i] + "\"", std::to_string(busy_[i]));

    Family(out, "quaxel_slow_clients_total", "counter",
           "Connections the host ended because the client was too slow, by what was slow.");
    // In the order of Slowness, which indexes slow_ the same way.
    static constexpr std::array<const char*, 4> kSlow = {"head", "body", "gave_way", "answer"};
    for (std::size_t i = 0; i < kSlow.size(); ++i)
        Sample(out, "quaxel_slow_clients_total", std::string("reason=\"") + kSlow[i] + "\"", std::to_string(slow_[i]));

    Family(out, "quaxel_connections_open", "gauge", "Client connections open now (--max-connections).");
    Sample(out, "quaxel_connections_open", {}, std::to_string(open_));
    // A section's text is appended as it is, so it must consist of whole lines.
    for (const auto& section : sections_) out += section();
    return out;
}

}  // namespace qxhost
