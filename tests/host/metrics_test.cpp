// SPDX-License-Identifier: Apache-2.0
#include "host/metrics.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qxhost {
namespace {

TEST(Metrics, ResultLabelsAreBounded) {
    const std::pair<const char*, const char*> cases[] = {
        {"200", "200"}, {"651", "651"}, {"1322", "1322"}, {"", "none"},
        {"1234567", "other"}, {"ok=1 errno=0", "other"}, {"20 0", "other"}, {"\"}", "other"},
        {"200 upload=1515098112", "200"}, {"20 0 upload=1", "other"}, {" upload=1", "none"},
    };
    for (const auto& [logData, label] : cases) EXPECT_EQ(ResultLabel(logData), label) << logData;
}

TEST(Metrics, ExpositionText) {
    HostMetrics m;
    m.Answered(302);
    m.Answered(302);
    m.Answered(404);
    m.ExtensionDone("/upload", "200", Seconds(0.2));
    m.ExtensionDone("/upload", "200", Seconds(0.25));  // on a bound: its bucket
    m.ExtensionDone("/upload", "975", Seconds(7200));  // beyond the last bound: +Inf only
    m.ExtensionDone("/a\"b", "", Seconds(0.01));
    m.Unavailable(Busy::Calls);
    m.Slow(Slowness::Head);
    m.Slow(Slowness::Head);
    m.ConnectionOpened();
    m.ConnectionOpened();
    m.ConnectionClosed();
    m.BodyBytes() += 1234;
    const std::string text = m.Render(3, 1);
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
    EXPECT_TRUE(text.ends_with("\n"));
}

}  // namespace
}  // namespace qxhost
