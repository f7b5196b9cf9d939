// SPDX-License-Identifier: Apache-2.0
// What a crashed process leaves in the bucket: multipart uploads under the
// prefix that were never completed nor aborted, and its claims on keys
// (storage/object_upload.h). Both are removed once older than SweepAfter
// seconds, a bound far beyond the longest upload, so a live one is never
// taken. Nothing else of the bucket is touched.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/background_sweeps.h"
#include "storage/object_store.h"

namespace qxl {

// Aborts and deletes what is stale now; the count removed. Stops at `stop`.
int RemoveStaleUploads(const ObjectStore& store, int64_t nowSeconds, const SweepStop* stop = nullptr);

// Asks the background sweeper for RemoveStaleUploads at most once per
// interval for each bucket and prefix (not at all with SweepAfter 0 or less).
void SweepStaleUploads(const ObjectStore& store);

// Seconds since the epoch of an S3 time ("2027-01-04T22:32:19.000Z"), -1
// when the text is not one.
int64_t S3TimeSeconds(std::string_view text);

}  // namespace qxl
