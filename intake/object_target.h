// SPDX-License-Identifier: Apache-2.0
// Placement into a bucket ([Storage] Kind=s3, req.store): the hooks the
// naming of a file (intake/local_file.h) takes when the target is one. The
// file is written, judged and scanned on the local volume exactly as for a
// folder; where a folder target would give it its name, it goes up to the
// bucket as an object, and its local copy stays until the request ends (for
// the mail and the scan).
#pragma once

#include <string>

#include "intake/intake_result.h"
#include "request/request.h"
#include "storage/streamed_upload.h"

namespace qxl {

inline bool ToBucket(const Request& req) { return req.store.on; }

// The name a file of local path `path` gets in the bucket, s3://bucket/key.
std::string BucketNameFor(const Request& req, const std::string& path);

// Whether something holds req.info.LocalFilename's object now (an object,
// or another upload's claim is not looked at: the store tells that later).
bool ObjectNameTaken(const Request& req);

// Puts the complete local file at localPath into the bucket as the object
// of localName, the local path the file would take in a folder target
// (BucketNameFor names it): Stored (the local file is then a local copy
// of the request, removed when it ends), FileExists for a taken key, or the
// answer of a store that failed (logged with the store's reason on the
// error log and the trace). sha256Hex may be empty. `streamed`, an upload of
// the file begun while the body came, stores it when it is for this key and
// went well; else it is given up first and the file goes up as above, so the
// verdicts are the same either way.
IntakeResult PlaceInBucket(Request& req, const std::string& localName, const std::string& localPath,
                           const std::string& sha256Hex, StreamedUpload* streamed = nullptr);

// Removes a stored file: the object of an object name, else the local file.
void RemoveStoredFile(const Request& req, const std::string& storedName);

}  // namespace qxl
