// SPDX-License-Identifier: Apache-2.0
// Where stored files go when the target is an S3-compatible bucket: the
// [Storage] settings, read in this one place, and the name a stored object
// shows (s3://bucket/key).
#pragma once

#include <cstdint>
#include <string>

#include "config/policy.h"
#include "kit/s3_client.h"

namespace qxl {

// S3's own bounds on a multipart upload.
inline constexpr uint64_t kSmallestPart = uint64_t(5) << 20;
inline constexpr uint64_t kLargestPart = uint64_t(5) << 30;
inline constexpr uint64_t kMostParts = 10000;
inline constexpr int kMostPartsInFlight = 32;

// The name scheme of a stored object, as LocalFilename and the answers show it.
inline constexpr const char* kObjectScheme = "s3://";

struct ObjectStore {
    bool on = false;  // [Storage] Kind=s3
    qxkit::S3Bucket bucket;
    std::string prefix;         // put before every key, as written ("uploads/")
    uint64_t partSize = 0;      // within kSmallestPart..kLargestPart
    int partsInFlight = 1;      // 1..kMostPartsInFlight
    int64_t sweepAfterSeconds = 86400;
    // Why the store cannot be used as configured (no bucket, an unreadable
    // key file, ...), empty when it can. Names files, never their content.
    std::string problem;
};

// The [Storage] section. Kind other than "s3" (any case) leaves it off.
// Credentials come from AccessKeyFile and SecretKeyFile (their first line,
// blanks trimmed), else from AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and
// AWS_SESSION_TOKEN. Out-of-range part settings are brought within S3's
// bounds; an endpoint without http:// or https:// is a problem.
ObjectStore ReadObjectStore(const Policy& policy);

// The object key for a file whose local name is `path` under `targetDir`
// (the sub-directories a directive added stay in it): prefix + relative path.
std::string ObjectKey(const ObjectStore& store, const std::string& targetDir, const std::string& path);

// "s3://bucket/key".
std::string ObjectName(const ObjectStore& store, const std::string& key);
// The key of an object's name, when `name` is one ("s3://bucket/key").
bool IsObjectName(const std::string& name);

// The part size used for a file of `size` bytes: the setting, grown so that
// the file needs no more than kMostParts parts.
uint64_t PartSizeFor(const ObjectStore& store, uint64_t size);

}  // namespace qxl
