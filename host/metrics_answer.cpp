// SPDX-License-Identifier: Apache-2.0
#include "host/metrics_answer.h"

#include "host/address_range.h"
#include "host/client_address.h"

namespace qxhost {

// Answers a metrics request in a fixed order: the client's address, then the method, then the
// rendered counters. Only a refused client yields false; a wrong method is answered and yields
// true.
bool AnswerMetrics(const HostContext& context, const Request& request, const net::ip::address& peer,
                   ResponseWriter& response) {
    const auto& m = request.message;
    const auto client = VouchedClient(peer, m, context.options.proxies);
    // No vouched address counts as a refusal, the same as one outside the ranges.
    if (!client || !InRanges(*client, context.options.metricsFrom)) {
        response.SendSimple(403, "Forbidden\n");
        return false;
    }
    if (m.method() != http::verb::get && m.method() != http::verb::head) {
        response.SendSimple(405, "Method Not Allowed\n", {{"Allow", "GET, HEAD"}});
        return true;
    }
    // Rendered before the header, which needs the text's size.
    const std::string text = context.metrics.Render(context.calls.Running(), context.calls.Queued());
    response.SendHeader(200, {},
                        {{"Content-Type", "text/plain; version=0.0.4; charset=utf-8"}, {"Cache-Control", "no-store"}},
                        text.size());
    response.WriteBody(text);
    response.Finish();
    return true;
}

}  // namespace qxhost
