// SPDX-License-Identifier: Apache-2.0
// Uploads nobody finished: an unfinished upload unchanged for longer than
// Expiry is removed (so is a finished one's record, kept as long for a
// client that lost its answer), as stale dump files are swept.
#pragma once

#include <chrono>
#include <string>

#include "common/background_sweeps.h"
#include "resumable/upload_store.h"

namespace qxl {

inline constexpr std::chrono::seconds kExpirySweepInterval{60};

// Whether an upload last changed at `changed` has expired at `now`; never
// with an expiry of 0.
bool Expired(std::time_t changed, std::chrono::seconds expiry, std::time_t now);

// Removes the store's expired uploads that no request holds, and files an
// interrupted creation or record write left behind once they are as old;
// returns how many uploads went. The unfinished uploads that stay are
// counted again for the caps (resumable/unfinished_uploads.h), also with an
// expiry of 0 (nothing then expires). Ends early, counting nothing, once
// stop, when given, is set.
int RemoveExpiredUploads(const UploadStore& store, std::chrono::seconds expiry,
                         const SweepStop* stop = nullptr);

// The same in the background (common/background_sweeps.h), at most once per
// kExpirySweepInterval for each store in this process (asked at once by the
// first request after the extension loads): no request waits for it.
void SweepExpiredUploads(const UploadStore& store, std::chrono::seconds expiry);

}  // namespace qxl
