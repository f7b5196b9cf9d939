// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qxl::platform {

// ReadWholeFileAt, with the bytes taken from the file system rather than
// this machine's page cache (a direct read). Shared state that hosts hand
// on under a lock (the counter, its note, the last upload identifier) is
// read this way: a FUSE client of a network file system (ceph-fuse) keeps
// pages another client has since rewritten, and neither the lock nor a new
// open drops them. Where the file system takes no direct reads, its cached
// pages are its own and the ordinary read is right: that is what is done.
std::optional<std::string> ReadWholeFileUncached(int fd, std::size_t expected);

// Whether a file this process read so refused direct reads (the ordinary
// read stood in).
bool DirectReadsRefused();

}  // namespace qxl::platform
