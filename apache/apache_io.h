// SPDX-License-Identifier: Apache-2.0
// The bridge's I/O for one Apache request: the body through
// ap_get_client_block, the answer through r->headers_out, the status and
// Apache's output filters.
#pragma once

#include <httpd.h>
#include <apr_buckets.h>
#include <apr_network_io.h>

#include <cstdint>
#include <optional>

#include "bridge/host_io.h"

namespace qxapache {

class ApacheIo final : public qxbridge::HostIo {
public:
    // r has had ap_setup_client_block (REQUEST_CHUNKED_DECHUNK): a chunked
    // body comes de-chunked and ends where a read gives 0 bytes.
    explicit ApacheIo(request_rec* r);
    ApacheIo(const ApacheIo&) = delete;
    ApacheIo& operator=(const ApacheIo&) = delete;
    ~ApacheIo() override;

    std::error_code ReadBody(void* into, std::size_t size, std::size_t& got) override;
    bool SendHeader(unsigned status, std::string_view reason,
                    const std::vector<qxbridge::HeaderField>& fields,
                    std::optional<std::uint64_t> contentLength) override;
    bool SendInterim(unsigned status, const std::vector<qxbridge::HeaderField>& fields) override;
    bool WriteBody(std::string_view bytes) override;
    bool FinishBody() override;
    void CloseAfterAnswer() override;
    bool CloseConnection() override;
    void Fault(std::string_view what) override;

private:
    // Passes the brigade down the output filters and empties it.
    bool Pass();

    request_rec* r_;
    apr_bucket_brigade* brigade_;
    // The client's socket when the request has one of its own (not a
    // stream of an HTTP/2 connection); taken on the request's thread, so
    // CloseConnection reads nothing of Apache's from another.
    apr_socket_t* socket_;
    bool failed_ = false;
    bool finished_ = false;  // the end of the body went down the filters
    std::optional<std::uint64_t> declaredLength_;
    std::uint64_t written_ = 0;
};

}  // namespace qxapache
