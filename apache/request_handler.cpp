// SPDX-License-Identifier: Apache-2.0
#include "apache/request_handler.h"

// httpd.h (through request_handler.h) first: the other server headers rely on its types.
#include <apr_strings.h>
#include <http_config.h>
#include <http_core.h>
#include <http_log.h>
#include <http_protocol.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "apache/apache_io.h"
#include "bridge/extension_call.h"
#include "bridge/request_info.h"
#include "kit/body_limits.h"

extern "C" {
APLOG_USE_MODULE(quaxel);
}

namespace qxapache {
namespace {

std::string Text(const char* text) { return text != nullptr ? text : ""; }

// What the bridge needs to know of r, Apache's view of it: the client
// address as mod_remoteip leaves it, the server name as UseCanonicalName
// makes it, the headers in the order they came.
qxbridge::RequestInfo Describe(request_rec* r, const ExtensionMount& mount, std::uint64_t length) {
    qxbridge::RequestInfo info;
    info.method = Text(r->method);
    info.url = Text(r->uri);
    info.query = Text(r->args);
    info.scriptName = mount.urlPath;
    info.pathInfo = info.url.substr(std::min(info.url.size(), mount.urlPath.size()));
    info.documentRoot = Text(ap_document_root(r));
    const apr_array_header_t* fields = apr_table_elts(r->headers_in);
    const auto* entries = reinterpret_cast<const apr_table_entry_t*>(fields->elts);
    for (int i = 0; i < fields->nelts; ++i)
        if (entries[i].key != nullptr) info.headers.push_back({entries[i].key, Text(entries[i].val)});
    info.clientAddress = Text(r->useragent_ip);
    info.clientPort = r->useragent_addr != nullptr ? r->useragent_addr->port : 0;
    info.localAddress = Text(r->connection->local_ip);
    info.localPort = r->connection->local_addr != nullptr ? r->connection->local_addr->port : 0;
    info.serverName = Text(ap_get_server_name(r));
    info.protocol = Text(r->protocol);
    info.contentLength = length;
    info.contentType = Text(apr_table_get(r->headers_in, "Content-Type"));
    info.secure = std::strcmp(ap_http_scheme(r), "https") == 0;
    info.serverSoftware = Text(ap_get_server_banner());
    // mod_unique_id's, when it is loaded.
    info.requestId = Text(apr_table_get(r->subprocess_env, "UNIQUE_ID"));
    // Whom Apache's authentication signed in (AuthType with Require); %u logs the same.
    info.remoteUser = Text(r->user);
    info.authType = Text(r->ap_auth_type);
    return info;
}

}  // namespace

int HandleRequest(request_rec* r, const ExtensionMount& mount, const qxbridge::ExtensionModule& extension,
                  std::size_t readAhead) {
    // A body without a length (chunked) reaches the extension as it comes,
    // with cbTotalBytes 0xFFFFFFFF, so that it judges the head before the
    // body; one that ends within the read-ahead gets its length.
    // LimitRequestBody is checked here (413) and while a chunked body comes.
    if (const int status = ap_setup_client_block(r, REQUEST_CHUNKED_DECHUNK); status != OK) return status;
    std::uint64_t length = 0;
    if (!r->read_chunked && ap_should_client_block(r)) length = std::uint64_t(r->remaining);
    if (length > qxbridge::kMaxExtensionBody) {
        ap_log_rerror(APLOG_MARK, APLOG_INFO, 0, r, "body of %" APR_UINT64_T_FMT
                      " bytes for %s: more than 9007199254740991: 413",
                      length, mount.urlPath.c_str());
        r->connection->keepalive = AP_CONN_CLOSE;
        return HTTP_REQUEST_ENTITY_TOO_LARGE;
    }

    qxbridge::RequestInfo info = Describe(r, mount, length);
    info.lengthUnknown = r->read_chunked != 0;
    ApacheIo io(r);
    qxbridge::ExtensionCall call(extension.Proc(), std::move(info), io);
    // A client that names the resumable protocol's interop version may hold
    // its body back until it sees the extension's 104: nothing is read
    // ahead for it.
    const bool awaitsInterim = apr_table_get(r->headers_in, std::string(qxbridge::kInterimVersionField).c_str()) != nullptr;
    if (call.ReadAhead(awaitsInterim ? 0 : readAhead)) {
        // The client left or stalled before the extension was called.
        ap_log_rerror(APLOG_MARK, APLOG_INFO, 0, r, "body read failed before the first %" APR_SIZE_T_FMT " bytes "
                      "for %s arrived", readAhead, mount.urlPath.c_str());
        r->connection->keepalive = AP_CONN_CLOSE;
        return HTTP_BAD_REQUEST;
    }
    call.Run();

    const std::string logData = call.LogData();
    if (!logData.empty()) apr_table_set(r->notes, kLogDataNote, logData.c_str());
    // Apache reads and drops the body the extension left; past a point,
    // ending the connection costs less.
    if (call.BodyRemaining() > qxkit::kMaxDrainBytes) r->connection->keepalive = AP_CONN_CLOSE;
    return OK;
}

}  // namespace qxapache
