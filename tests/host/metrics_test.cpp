// SPDX-License-Identifier: Apache-2.0
#include "host/metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qxhost {
namespace {

// Each distinct label becomes a time series of its own, so free text has to fold into "other". The
// " upload=" suffix is cut first and the rest judged alone: "20 0 upload=1" leaves "20 0", which
// is "other", and " upload=1" leaves nothing, which is "none". The two long names set the limit:
// 40 characters pass, 41 do not.
TEST(Metrics, ResultLabelsAreBounded) {
    const std::pair<const char*, const char*> cases[] = {
        {"200", "200"},
        {"651", "651"},
        {"1322", "1322"},
        {"", "none"},
        {"1234567", "other"},
        {"ok=1 errno=0", "other"},
        {"20 0", "other"},
        {"\"}", "other"},
        {"200 upload=1515098112", "200"},
        {"20 0 upload=1", "other"},
        {" upload=1", "none"},
        // Names of refusals: a lowercase letter, then letters, digits, hyphens.
        {"tus-offset-mismatch", "tus-offset-mismatch"},
        {"ietf-completed upload=7", "ietf-completed"},
        {"a", "a"},
        {"Tus-offset", "other"},
        {"-tus", "other"},
        {"9tus", "other"},
        {"tus_offset", "other"},
        {"tus offset", "other"},
        {"t\xc3\xa9", "other"},
        {"a23456789012345678901234567890123456789x", "a23456789012345678901234567890123456789x"},
        {"a234567890123456789012345678901234567890x", "other"},
    };
    for (const auto& [logData, label] : cases) EXPECT_EQ(ResultLabel(logData), label) << logData;
}

TEST(Metrics, NamesAreBoundedPerMount) {
    HostMetrics m;
    // The bound is included, so this sends one name more than fits: name-0 up to kMaxWordLabels -
    // 1 keep their labels, and the last one is counted as "other".
    for (std::size_t i = 0; i <= kMaxWordLabels; ++i)
        m.ExtensionDone("/a", "name-" + std::to_string(i), Seconds(0));
    m.ExtensionDone("/a", "name-0", Seconds(0));  // counted before the bound: still its own
    m.ExtensionDone("/a", "200", Seconds(0));     // numbers are not names
    // The same name that overflowed on /a is the first one here, which shows that the mounts do
    // not share one allowance.
    m.ExtensionDone("/b", "name-" + std::to_string(kMaxWordLabels), Seconds(0));
    const std::string text = m.Render(0, 0);
    const std::string last = std::to_string(kMaxWordLabels - 1);
    // Each part runs to the line feed after the count, so an expected 1 cannot match the start of
    // a 10.
    const std::vector<std::string> parts = {
        "{mount=\"/a\",result=\"name-0\"} 2\n", "{mount=\"/a\",result=\"name-" + last + "\"} 1\n",
        "{mount=\"/a\",result=\"other\"} 1\n", "{mount=\"/a\",result=\"200\"} 1\n",
        "{mount=\"/b\",result=\"name-" + std::to_string(kMaxWordLabels) + "\"} 1\n"};
    for (const std::string& part : parts) EXPECT_NE(text.find(part), std::string::npos) << part;
    // The name past the bound is "other" on /a, its own on /b.
    EXPECT_EQ(text.find("{mount=\"/a\",result=\"name-" + std::to_string(kMaxWordLabels) + "\"}"),
              std::string::npos);
}

TEST(Metrics, ExpositionText) {
    HostMetrics m;
    m.Answered(302);
    m.Answered(302);
    m.Answered(404);
    m.ExtensionDone("/upload", "200", Seconds(0.2));
    m.ExtensionDone("/upload", "200", Seconds(0.25));  // on a bound: its bucket
    // Buckets are cumulative: le="0.25" already holds both short calls, le="3600" still shows 2,
    // and only +Inf reaches 3. The sum takes in this call as well: 0.2 + 0.25 + 7200 = 7200.45.
    m.ExtensionDone("/upload", "975", Seconds(7200));  // beyond the last bound: +Inf only
    // The quote in the mount has to come out escaped, or it would end the label value early.
    m.ExtensionDone("/a\"b", "", Seconds(0.01));
    m.Unavailable(Busy::Calls);
    // Only Head is counted, yet the text must also show "body" with 0, just as "connections"
    // appears beside "calls".
    m.Slow(Slowness::Head);
    m.Slow(Slowness::Head);
    m.ConnectionOpened();
    m.ConnectionOpened();
    m.ConnectionClosed();
    m.BodyBytes() += 1234;
    // The running and waiting calls are not counted by HostMetrics but passed in at the time of
    // rendering, here 3 and 1.
    const std::string text = m.Render(3, 1);
    // Adjacent literals without a comma form one part, whose lines must follow each other exactly.
    // Separate parts may stand anywhere in the text.
    const char* expected[] = {
        "# TYPE quaxel_requests_total counter\n",
        "quaxel_requests_total{status=\"302\"} 2\nquaxel_requests_total{status=\"404\"} 1\n",
        "quaxel_extension_results_total{mount=\"/a\\\"b\",result=\"none\"} 1\n"
        "quaxel_extension_results_total{mount=\"/upload\",result=\"200\"} 2\n"
        "quaxel_extension_results_total{mount=\"/upload\",result=\"975\"} 1\n",
        "# TYPE quaxel_extension_duration_seconds histogram\n",
        "quaxel_extension_duration_seconds_bucket{mount=\"/upload\",le=\"0.1\"} 0\n"
        "quaxel_extension_duration_seconds_bucket{mount=\"/upload\",le=\"0.25\"} 2\n",
        "quaxel_extension_duration_seconds_bucket{mount=\"/upload\",le=\"3600\"} 2\n"
        "quaxel_extension_duration_seconds_bucket{mount=\"/upload\",le=\"+Inf\"} 3\n"
        "quaxel_extension_duration_seconds_sum{mount=\"/upload\"} 7200.45\n"
        "quaxel_extension_duration_seconds_count{mount=\"/upload\"} 3\n",
        "quaxel_request_body_bytes_total 1234\n",
        "quaxel_extension_calls_running 3\n",
        "quaxel_extension_calls_waiting 1\n",
        "quaxel_unavailable_total{reason=\"connections\"} 0\nquaxel_unavailable_total{reason=\"calls\"} 1\n",
        "quaxel_slow_clients_total{reason=\"head\"} 2\nquaxel_slow_clients_total{reason=\"body\"} 0\n",
        "quaxel_connections_open 1\n",
    };
    for (const char* part : expected) EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
    // The Prometheus text format requires the last line to end with a line feed too.
    EXPECT_TRUE(text.ends_with("\n"));
}

}  // namespace
}  // namespace qxhost
