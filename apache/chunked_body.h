// SPDX-License-Identifier: Apache-2.0
// A request body without a length (chunked), which Apache's input filters
// de-chunk, taken whole into a spool file before the extension is called:
// the interface announces the body's length first.
#pragma once

#include <httpd.h>

#include <optional>
#include <string>

#include "bridge/body_spool.h"

namespace qxapache {

// Reads r's whole body (after ap_setup_client_block with
// REQUEST_CHUNKED_DECHUNK) into a spool in Apache's temporary folder
// (apr_temp_dir_get: TMPDIR, else /tmp). OK with spool set, or the status
// to answer: Apache's own for a body it refused or lost (413 over
// LimitRequestBody, 408 for mod_reqtimeout, 400 for a broken coding or a
// client gone), 413 past the 4294967295 bytes the interface can count, 507
// or 500 when the file cannot take it. mountPath names the mount in the
// error log.
int SpoolChunkedBody(request_rec* r, const std::string& mountPath, std::optional<qxbridge::BodySpool>& spool);

}  // namespace qxapache
