// SPDX-License-Identifier: Apache-2.0
// Resumable Uploads for HTTP (the IETF draft, interop versions 3 to 8) on
// the tus protocol's store, rules and completion: an upload request to the
// mount that carries Upload-Complete (Upload-Incomplete in interop 3) gets
// an upload resource under <mount>/files/, announced in a 104 where the
// host can send one; HEAD, PATCH (application/partial-upload) and DELETE
// work on that resource, and the request that brings the last byte hears
// the answer a form upload of that one file would have had.
#pragma once

#include "request/request.h"
#include "resumable/tus_step.h"

namespace qxl {

// Whether the request speaks this protocol rather than tus or a plain form
// upload: it names no Tus-Resumable, and carries Upload-Complete,
// Upload-Incomplete or Upload-Draft-Interop-Version (the last alone: an
// offset retrieval or a cancellation), or it is a HEAD, GET or DELETE of
// an upload without Tus-Resumable (a client of the final protocol).
bool IsIetfUploadRequest(const Request& req);

TusStep HandleIetfUpload(Request& req);

}  // namespace qxl
