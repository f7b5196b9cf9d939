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

// What a call that goes on without a thread asks of its connection; each
// from any thread.
class CallOwner {
public:
    virtual ~CallOwner() = default;
    // Reads body bytes on the event loop, then runs done on a pool thread.
    virtual void ReadLater(void* into, std::size_t size, qxbridge::HostIo::ReadDone done) = 0;
    // Runs done on a pool thread with what a read got.
    virtual void Deliver(qxbridge::HostIo::ReadDone done, std::size_t got, std::error_code err) = 0;
    // HttpExtensionProc returned HSE_STATUS_PENDING (before CallEnded).
    virtual void CallPending() = 0;
    // The call has ended (its answer is finished).
    virtual void CallEnded() = 0;
    // The extension ends the connection now.
    virtual void CloseNow() = 0;
};

class ExtensionIo final : public qxbridge::HostIo {
public:
    // socket and buffer are the connection's, which the call's thread owns
    // for the call (the loop only while an asynchronous read is under way).
    ExtensionIo(BodyStream& body, BlockingSocket& socket, beast::flat_buffer& buffer,
                ResponseWriter& response, HostLog& log, std::string logPrefix, bool interimAllowed,
                CallOwner& owner)
        : body_(body),
          socket_(socket),
          buffer_(buffer),
          response_(response),
          log_(log),
          logPrefix_(std::move(logPrefix)),
          interimAllowed_(interimAllowed),
          owner_(owner) {}

    bool ReadsLater() const override { return true; }
    void ReadBodyLater(void* into, std::size_t size, ReadDone done) override;
    void CallGoesOn() override { owner_.CallPending(); }
    void SessionEnded() override { owner_.CallEnded(); }
    bool CloseConnection() override;

    std::error_code ReadBody(void* into, std::size_t size, std::size_t& got) override;
    bool SendHeader(unsigned status, std::string_view reason, const std::vector<HeaderField>& fields,
                    std::optional<std::uint64_t> contentLength) override;
    bool SendInterim(unsigned status, const std::vector<HeaderField>& fields) override;
    bool WriteBody(std::string_view bytes) override;
    bool FinishBody() override;
    void CloseAfterAnswer() override;
    void Fault(std::string_view what) override;

private:
    BodyStream& body_;
    BlockingSocket& socket_;
    beast::flat_buffer& buffer_;
    ResponseWriter& response_;
    HostLog& log_;
    std::string logPrefix_;
    bool interimAllowed_;  // the peer can take a 1xx (client_address.h InterimReaches)
    CallOwner& owner_;
};

// The socket's failure as the bridge takes it: Boost's error codes stop
// here, at the socket's edge.
std::error_code ErrorOf(const ErrorCode& ec);

// The request in the bridge's terms, for the extension mounted at mount.
qxbridge::RequestInfo DescribeRequest(const Request& request, const Mount& mount,
                                      const std::string& documentRoot);

}  // namespace qxhost
