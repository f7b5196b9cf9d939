// SPDX-License-Identifier: Apache-2.0
// Uploads nobody finished: an unfinished upload unchanged for longer than
// Expiry is removed (so is a finished one's record, kept as long for a
// client that lost its answer), as stale dump files are swept.
#pragma once

#include <chrono>
#include <string>

#include "resumable/upload_store.h"

namespace qxl {

inline constexpr std::chrono::seconds kExpirySweepInterval{60};

// Whether an upload last changed at `changed` has expired at `now`; never
// with an expiry of 0.
bool Expired(std::time_t changed, std::chrono::seconds expiry, std::time_t now);

// Removes the store's expired uploads that no request holds, and files an
// interrupted creation or record write left behind once they are as old;
// returns how many uploads went.
int RemoveExpiredUploads(const UploadStore& store, std::chrono::seconds expiry);

// The same, at most once per kExpirySweepInterval for each store in this
// process (at once for the first request after the extension loads).
void SweepExpiredUploads(const UploadStore& store, std::chrono::seconds expiry);

}  // namespace qxl
