// SPDX-License-Identifier: Apache-2.0
// The caps on unfinished uploads: how many one client (its address, an IPv6
// client by its /64: kit/address_share.h) and the whole store may hold
// at once, so that a flood of creations cannot take every inode of the
// volume. The counts live in one small file of the store (kCountsFile, one
// "<count> <client>" line per client), read and rewritten under the lock of
// kCountsLockFile, so every process and host that shares the store counts
// the same uploads without a look at the store's thousands of files. An
// upload counts from its creation until its last byte is in or it is
// removed; the expiry sweep counts the store's uploads again and sets the
// file right, so a count that a crash left wrong does not stay so. An upload
// is counted once its files are made and counted off before they go or its
// state leaves "open", so a sweep never misses one that a count holds.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "resumable/upload_store.h"

namespace qxl {

inline constexpr const char* kCountsFile = ".unfinished";
inline constexpr const char* kCountsLockFile = ".unfinished.lock";

struct UnfinishedCaps {
    int64_t perClient = 0;  // 0: no cap
    int64_t total = 0;      // 0: no cap
};

enum class SlotVerdict {
    Taken,       // counted: the upload may be created
    ClientFull,  // the client holds its cap of unfinished uploads
    StoreFull,   // the store holds its cap
};

// Counts one more unfinished upload for client when both caps allow it;
// called once the upload's files are made, so that every upload a count
// holds is one the sweep can find. A store whose counts cannot be read or
// written does not stop uploads (its creation then fails on its own if the
// store is broken).
SlotVerdict TakeUnfinishedSlot(const UploadStore& store, const std::string& client,
                               const UnfinishedCaps& caps);

// The same judgement from a look at the counts without their lock, before
// anything is made: a flood beyond a cap is refused without a file made and
// removed for each request.
SlotVerdict UnfinishedRoom(const UploadStore& store, const std::string& client,
                           const UnfinishedCaps& caps);

// One unfinished upload of client fewer (never below 0).
void ReturnUnfinishedSlot(const UploadStore& store, const std::string& client);

// Sets the counts to those found in the store by a look that began when the
// file held `before`: a client's count that did not change meanwhile
// becomes what the look found; one that did (uploads made or finished while
// it looked, which it may or may not have seen) is only lowered, to what it
// found plus what the count grew by.
void ResetUnfinishedCounts(const UploadStore& store, const std::map<std::string, int64_t>& found,
                           const std::map<std::string, int64_t>& before);

// The counts as the file holds them (for tests and the sweep's look).
std::map<std::string, int64_t> ReadUnfinishedCounts(const UploadStore& store);

}  // namespace qxl
