// SPDX-License-Identifier: Apache-2.0
// The connection as the bridge sees it during one extension call: body
// bytes from the BodyStream, the answer through the ResponseWriter, faults
// into the host's log.
#pragma once

#include <string>
#include <system_error>

#include "bridge/host_io.h"
#include "bridge/request_info.h"
#include "host/blocking_socket.h"
#include "host/body_stream.h"
#include "host/host_log.h"
#include "host/mount_table.h"
#include "host/request.h"
#include "host/response_writer.h"

namespace qxhost {

class ExtensionIo final : public qxbridge::HostIo {
public:
    // socket and buffer are the connection's, which the call's thread owns
    // for the call.
    ExtensionIo(BodyStream& body, BlockingSocket& socket, beast::flat_buffer& buffer,
                ResponseWriter& response, HostLog& log, std::string logPrefix, bool interimAllowed)
        : body_(body),
          socket_(socket),
          buffer_(buffer),
          response_(response),
          log_(log),
          logPrefix_(std::move(logPrefix)),
          interimAllowed_(interimAllowed),
          descriptor_(socket.NativeHandle()) {}

    std::error_code ReadBody(void* into, std::size_t size, std::size_t& got) override;
    bool SendHeader(unsigned status, std::string_view reason, const std::vector<HeaderField>& fields,
                    std::optional<std::uint64_t> contentLength) override;
    bool SendInterim(unsigned status, const std::vector<HeaderField>& fields) override;
    bool WriteBody(std::string_view bytes) override;
    bool FinishBody() override;
    void CloseAfterAnswer() override;
    bool CloseConnection() override;
    void Fault(std::string_view what) override;

private:
    BodyStream& body_;
    BlockingSocket& socket_;
    beast::flat_buffer& buffer_;
    ResponseWriter& response_;
    HostLog& log_;
    std::string logPrefix_;
    bool interimAllowed_;  // the peer can take a 1xx (client_address.h InterimReaches)
    // The connection's socket, open for as long as the call runs: the one
    // thing CloseConnection touches.
    const int descriptor_;
};

// The socket's failure as the bridge takes it: Boost's error codes stop
// here, at the socket's edge.
std::error_code ErrorOf(const ErrorCode& ec);

// The request in the bridge's terms, for the extension mounted at mount.
qxbridge::RequestInfo DescribeRequest(const Request& request, const Mount& mount,
                                      const std::string& documentRoot);

}  // namespace qxhost
