// SPDX-License-Identifier: Apache-2.0
#include "apache/chunked_body.h"

// httpd.h (through chunked_body.h) first: the other server headers rely on its types.
#include <apr_buckets.h>
#include <apr_file_io.h>
#include <http_log.h>
#include <http_protocol.h>
#include <util_filter.h>

#include <cerrno>
#include <cstring>

#include "bridge/extension_call.h"

extern "C" {
APLOG_USE_MODULE(quaxel);
}

namespace qxapache {
namespace {

enum class Taken { More, End, TooLarge, NotStored };

// Appends the data buckets of brigade to spool up to an EOS bucket. APR's
// ring macros find the list's sentinel through a member of a null pointer,
// which the undefined-behaviour sanitizer reports; the arithmetic is APR's
// own and sound on every platform APR supports.
__attribute__((no_sanitize("undefined"))) Taken Take(apr_bucket_brigade* brigade, qxbridge::BodySpool& spool,
                                                     int& error) {
    for (apr_bucket* b = APR_BRIGADE_FIRST(brigade); b != APR_BRIGADE_SENTINEL(brigade); b = APR_BUCKET_NEXT(b)) {
        if (APR_BUCKET_IS_EOS(b)) return Taken::End;
        if (APR_BUCKET_IS_METADATA(b)) continue;
        const char* data = nullptr;
        apr_size_t size = 0;
        if (const apr_status_t rv = apr_bucket_read(b, &data, &size, APR_BLOCK_READ); rv != APR_SUCCESS) {
            error = EIO;
            return Taken::NotStored;
        }
        if (spool.Size() + size > qxbridge::kMaxExtensionBody) return Taken::TooLarge;
        if ((error = spool.Append(data, size)) != 0) return Taken::NotStored;
    }
    return Taken::More;
}

}  // namespace

int SpoolChunkedBody(request_rec* r, const std::string& mountPath, std::optional<qxbridge::BodySpool>& spool) {
    const char* folder = nullptr;
    if (apr_temp_dir_get(&folder, r->pool) != APR_SUCCESS) folder = "/tmp";
    int error = 0;
    spool = qxbridge::BodySpool::Create(folder, error);
    if (!spool) {
        ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r, "no file for a body without a length in %s (%s): 500",
                      folder, std::strerror(error));
        r->connection->keepalive = AP_CONN_CLOSE;
        return HTTP_INTERNAL_SERVER_ERROR;
    }
    apr_bucket_brigade* brigade = apr_brigade_create(r->pool, r->connection->bucket_alloc);
    Taken taken = Taken::More;
    while (taken == Taken::More) {
        // Sends 100 Continue first when the client waits for it; holds
        // LimitRequestBody and mod_reqtimeout's limits.
        const apr_status_t rv =
            ap_get_brigade(r->input_filters, brigade, AP_MODE_READBYTES, APR_BLOCK_READ, HUGE_STRING_LEN);
        if (rv != APR_SUCCESS) {
            apr_brigade_destroy(brigade);
            spool.reset();
            r->connection->keepalive = AP_CONN_CLOSE;
            ap_log_rerror(APLOG_MARK, APLOG_INFO, rv, r, "body without a length for %s not received whole",
                          mountPath.c_str());
            return ap_map_http_request_error(rv, HTTP_BAD_REQUEST);
        }
        taken = Take(brigade, *spool, error);
        apr_brigade_cleanup(brigade);
    }
    apr_brigade_destroy(brigade);
    if (taken == Taken::End) return OK;
    spool.reset();
    r->connection->keepalive = AP_CONN_CLOSE;
    if (taken == Taken::TooLarge) {
        ap_log_rerror(APLOG_MARK, APLOG_INFO, 0, r, "body without a length for %s over 4294967295 bytes, "
                      "which the extension cannot count: 413", mountPath.c_str());
        return HTTP_REQUEST_ENTITY_TOO_LARGE;
    }
    const bool full = qxbridge::IsVolumeFull(error);
    ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r, "body without a length for %s not kept in %s (%s): %d",
                  mountPath.c_str(), folder, std::strerror(error), full ? 507 : 500);
    return full ? HTTP_INSUFFICIENT_STORAGE : HTTP_INTERNAL_SERVER_ERROR;
}

}  // namespace qxapache
