// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qxl::platform {

// ReadWholeFileAt, with the bytes as the file system holds them. Shared
// state that hosts hand on under a lock (the counter, its note, the last
// upload identifier, the configuration) is read this way: a FUSE client of
// a network file system (ceph-fuse) keeps pages another client has since
// rewritten, and neither the lock nor a new open drops them; its extended
// attributes, though, are current. Each writer leaves the digest of what it
// wrote in one (NoteOwnWrite): a read through the page cache that matches
// it stands, any other is read again directly (O_DIRECT), past the cache.
// Where the file system takes no direct reads, its cached pages are its own
// and the ordinary read is right: that is what is done.
std::optional<std::string> ReadWholeFileUncached(int fd, std::size_t expected);

// After this process wrote the whole content of the file open as fd.
void NoteOwnWrite(int fd, std::string_view content);

// Held by a writer of shared state that other threads read without its lock
// (the configuration) from before its first byte until after NoteOwnWrite:
// a read that overlapped it reads again through the cache once it is done.
class OwnWrite {
public:
    OwnWrite();
    ~OwnWrite();
    OwnWrite(const OwnWrite&) = delete;
    OwnWrite& operator=(const OwnWrite&) = delete;
};

// Whether a file this process read so refused direct reads (the ordinary
// read stood in).
bool DirectReadsRefused();

// How many reads of shared state this process took past the page cache
// (each waits for the file's dirty pages to reach the disk first).
uint64_t ReadsPastTheCache();

// Runs once in every ReadWholeFileUncached, between its first read of the
// bytes and its look at their digest: nothing in the shipped library; a test
// binary links its own definition (tests/support/platform_faults.h) to act
// in that moment.
void BetweenStateReadAndDigest();

}  // namespace qxl::platform
