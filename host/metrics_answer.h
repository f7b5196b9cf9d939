// SPDX-License-Identifier: Apache-2.0
// The answer to a request for the metrics (--metrics): for the clients
// --metrics-from names only, GET and HEAD only.
#pragma once

#include "host/host_context.h"
#include "host/request.h"
#include "host/response_writer.h"

namespace qxhost {

// Puts the answer into response: 403 for a client --metrics-from does not
// name (judged by VouchedClient: behind the proxy the address it forwards,
// a local scrape by its own), 405 for another method, else the exposition
// text. False when
// the client was refused (the caller logs it).
bool AnswerMetrics(const HostContext& context, const Request& request, const net::ip::address& peer,
                   ResponseWriter& response);

}  // namespace qxhost
