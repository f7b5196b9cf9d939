// One client connection, served on its own thread: request after request
// until the client or the host ends it.
#pragma once

#include <chrono>
#include <optional>

#include "host/body_reader.h"
#include "host/host_context.h"
#include "host/mount_table.h"
#include "host/request.h"
#include "host/response_writer.h"
#include "host/transport.h"

namespace qxhost {

class Connection {
public:
    Connection(const HostContext& context, tcp protocol, int descriptor);

    // Serves requests until the connection ends. Never throws.
    void Serve();

    // Thread-safe: wakes the connection if it is waiting for a request, so
    // that it notices the stop flag; a running request is not disturbed.
    void InterruptRequestWait() { transport_.InterruptRequestWait(); }

private:
    enum class After { NextRequest, Close, LingerClose };

    After ServeOne();
    After RefuseHeader(const RequestParser& parser, const ErrorCode& ec);
    After Dispatch(Request& request, ResponseWriter& response, std::string& logData);
    After ServeExtension(const Mount& mount, Request& request, ResponseWriter& response,
                         std::string& logData);
    // Reads what is left of the body when little is, so the connection can
    // carry the next request; otherwise it is closed.
    After AfterBody(Request& request, ResponseWriter& response, BodyReader& body);
    void LogRequest(const Request& request, const ResponseWriter& response, std::string_view extra,
                    std::chrono::steady_clock::time_point start);
    void LogFault(std::string_view what);

    const HostContext& context_;
    Transport transport_;
    std::string peerAddress_;
};

}  // namespace qxhost
