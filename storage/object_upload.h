// SPDX-License-Identifier: Apache-2.0
// A complete local file put into the bucket under its key, never replacing
// an object: it appears only whole (one PUT, or a completed multipart
// upload of parts sent in parallel and retried one by one), with its SHA-256
// as x-amz-meta-sha256, or not at all (a failed multipart upload is
// aborted).
//
// A name is taken before any byte is sent by a claim: an empty object
// <kClaimFolder><key> written with If-None-Match: *, which S3 writes for
// exactly one of the uploads racing for a key; the winner then looks for the
// key itself (an object stored earlier). A completed multipart upload would
// replace an object of its key (S3 servers of today's Debian honour
// If-None-Match on a single PUT only), so the claim is what keeps two
// uploads of one name from both storing. It is removed once the object is
// there (or the upload failed); one a crash leaves is swept with the crash's
// multipart upload (storage/stale_uploads.h).
#pragma once

#include <string>

#include "storage/object_store.h"

namespace qxl {

// Claims live beside the stored objects, outside any prefix a site lists.
inline constexpr const char* kClaimFolder = ".quaxel-claims/";

enum class ObjectVerdict {
    Stored,
    NameTaken,           // an object of the key exists, or another upload claims it
    Unreachable,         // no answer from the endpoint (refused, timed out, cut)
    NoBucket,            // the bucket does not exist
    CredentialsRefused,  // the keys or their rights were refused
    Failed,              // any other answer or a local read error
};

struct ObjectResult {
    ObjectVerdict verdict = ObjectVerdict::Failed;
    // For the error log: what the store answered (an HTTP status and S3's
    // error code, or libcurl's reason). Never a credential.
    std::string why;
};

// Puts the file at localPath under key. sha256Hex, when known, is the
// file's digest; else it is computed here. Blocks until the object is
// stored or the attempt is over (the file stays where it was either way).
ObjectResult PutObjectFile(const ObjectStore& store, const std::string& key, const std::string& localPath,
                           std::string sha256Hex);

// Whether an object of the key exists (a failed look counts as no).
bool ObjectExists(const ObjectStore& store, const std::string& key);

// Deletes an object (best effort): the undoing of an upload stored already.
void RemoveObject(const ObjectStore& store, const std::string& key);

// Whether the bucket answers with these credentials (a HEAD of the bucket).
ObjectResult ProbeBucket(const ObjectStore& store);

}  // namespace qxl
