// SPDX-License-Identifier: Apache-2.0
#include "apache/apache_io.h"

// httpd.h (through apache_io.h) first: the other server headers rely on its types.
#include <apr_strings.h>
#include <http_config.h>
#include <http_core.h>
#include <http_log.h>
#include <http_protocol.h>
#include <util_filter.h>

#include <cerrno>
#include <string>

#include "apache/module.h"
#include "kit/ascii.h"

extern "C" {
APLOG_USE_MODULE(quaxel);
}

namespace qxapache {
namespace {

// APR's ring macros find the list's sentinel through a member of a null
// pointer, which the undefined-behaviour sanitizer reports; the arithmetic
// is APR's own and sound on every platform APR supports.
__attribute__((no_sanitize("undefined"))) void Append(apr_bucket_brigade* brigade, apr_bucket* bucket) {
    APR_BRIGADE_INSERT_TAIL(brigade, bucket);
}

}  // namespace

ApacheIo::ApacheIo(request_rec* r)
    : r_(r),
      brigade_(apr_brigade_create(r->pool, r->connection->bucket_alloc)),
      socket_(r->connection->master == nullptr ? ap_get_conn_socket(r->connection) : nullptr) {}

ApacheIo::~ApacheIo() { apr_brigade_destroy(brigade_); }

std::error_code ApacheIo::ReadBody(void* into, std::size_t size, std::size_t& got) {
    got = 0;
    // Blocks until bytes arrive, under Apache's Timeout; the HTTP input
    // filter counts the Content-Length or decodes the chunks, sends 100
    // Continue when the client waits for it, and holds LimitRequestBody.
    const long n = ap_get_client_block(r_, static_cast<char*>(into), size);
    if (n > 0) {
        got = std::size_t(n);
        return {};
    }
    // The end of a chunked body (the bridge never asks past a length's).
    if (n == 0 && r_->read_chunked) return {};
    // ap_get_client_block keeps the filters' reason to itself: a client
    // that left, stalled past Timeout (or mod_reqtimeout's limits) or broke
    // the connection reads as -1; the body never ends early otherwise.
    r_->connection->keepalive = AP_CONN_CLOSE;
    return std::make_error_code(n < 0 ? std::errc::connection_reset : std::errc::io_error);
}

bool ApacheIo::SendHeader(unsigned status, std::string_view reason,
                          const std::vector<qxbridge::HeaderField>& fields,
                          std::optional<std::uint64_t> contentLength) {
    r_->status = int(status);
    if (!reason.empty())
        r_->status_line = apr_psprintf(r_->pool, "%u %.*s", status, int(reason.size()), reason.data());
    for (const auto& field : fields) {
        const char* value = apr_pstrmemdup(r_->pool, field.value.data(), field.value.size());
        if (strcasecmp(field.name.c_str(), "Content-Type") == 0) {
            ap_set_content_type(r_, value);
        } else {
            apr_table_add(r_->headers_out, apr_pstrmemdup(r_->pool, field.name.data(), field.name.size()),
                          value);
        }
    }
    declaredLength_ = contentLength;
    if (contentLength) ap_set_content_length(r_, apr_off_t(*contentLength));
    // The status and header leave with the first body bytes or the end:
    // Apache's header filter writes them.
    return true;
}

bool ApacheIo::SendInterim(unsigned status, const std::vector<qxbridge::HeaderField>& fields) {
    if (failed_ || r_->proto_num < HTTP_VERSION(1, 1)) return false;
    // Apache sends r->status_line and headers_out, then clears them: the
    // final answer's own are set afterwards, from nothing.
    const int finalStatus = r_->status;
    const char* finalLine = r_->status_line;
    r_->status = int(status);
    r_->status_line = status == 104 ? "104 Upload Resumption Supported" : apr_psprintf(r_->pool, "%u Informational", status);
    for (const auto& field : fields)
        apr_table_add(r_->headers_out, apr_pstrmemdup(r_->pool, field.name.data(), field.name.size()),
                      apr_pstrmemdup(r_->pool, field.value.data(), field.value.size()));
    ap_send_interim_response(r_, 1);
    r_->status = finalStatus;
    r_->status_line = finalLine;
    return !r_->connection->aborted;
}

bool ApacheIo::Pass() {
    const apr_status_t status = ap_pass_brigade(r_->output_filters, brigade_);
    apr_brigade_cleanup(brigade_);
    if (status != APR_SUCCESS || r_->connection->aborted) failed_ = true;
    return !failed_;
}

bool ApacheIo::WriteBody(std::string_view bytes) {
    if (failed_ || finished_) return false;
    if (declaredLength_) {
        // Bytes beyond the declared length would be read as the next answer.
        const std::uint64_t room = *declaredLength_ - written_;
        if (bytes.size() > room) {
            bytes = bytes.substr(0, room);
            CloseAfterAnswer();
        }
        if (bytes.empty()) return true;
    }
    written_ += bytes.size();
    // Transient: the filters set aside what they keep; the flush sends the
    // bytes before WriteClient returns.
    Append(brigade_, apr_bucket_transient_create(bytes.data(), bytes.size(), brigade_->bucket_alloc));
    Append(brigade_, apr_bucket_flush_create(brigade_->bucket_alloc));
    return Pass();
}

bool ApacheIo::FinishBody() {
    if (failed_ || finished_) return false;
    finished_ = true;
    if (declaredLength_ && written_ != *declaredLength_) {
        // The client would wait for the missing bytes: end the connection.
        CloseAfterAnswer();
        failed_ = true;
    }
    Append(brigade_, apr_bucket_eos_create(brigade_->bucket_alloc));
    return Pass() && !failed_;
}

void ApacheIo::CloseAfterAnswer() { r_->connection->keepalive = AP_CONN_CLOSE; }

bool ApacheIo::CloseConnection() {
    // A stream of a connection that carries others is not ended here.
    if (socket_ == nullptr) return false;
    // A shutdown wakes the request's thread out of its read (the input
    // filters then see the body end early), while the socket itself stays
    // Apache's to close.
    const apr_status_t status = apr_socket_shutdown(socket_, APR_SHUTDOWN_READWRITE);
    return status == APR_SUCCESS || status == APR_FROM_OS_ERROR(ENOTCONN);
}

void ApacheIo::Fault(std::string_view what) {
    const std::string text = qxkit::EscapeForLog(what);
    ap_log_rerror(APLOG_MARK, APLOG_WARNING, 0, r_, "%s", text.c_str());
}

}  // namespace qxapache
