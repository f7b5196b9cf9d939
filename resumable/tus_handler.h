// SPDX-License-Identifier: Apache-2.0
// The resumable-upload protocol (tus 1.0.0 with its creation,
// creation-with-upload, expiration, checksum and termination extensions)
// under <mount>/files/: decides what each request does to the store and
// what it is answered; outcome/tus_answer.h sends the answer.
#pragma once

#include "request/request.h"
#include "resumable/tus_step.h"

namespace qxl {

// The result headers' names: what a finished upload answered, readable by
// any client (Access-Control-Expose-Headers lists them).
inline constexpr const char* kStatusHeader = "Quaxel-Status";
inline constexpr const char* kMessageHeader = "Quaxel-Message";
inline constexpr const char* kUploadIdHeader = "Quaxel-Upload-Id";
inline constexpr const char* kStoredNameHeader = "Quaxel-Stored-Name";
inline constexpr const char* kResultUrlHeader = "Quaxel-Result-Url";

// One request whose path info lies under /files (tus_headers.h
// IsResumablePath), with [Resumable] Enable on.
TusStep HandleResumable(Request& req);

}  // namespace qxl
