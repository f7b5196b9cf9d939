// SPDX-License-Identifier: Apache-2.0
// The dump of a body that came whole with the control block. It is parsed
// where it lies, but still written once to an unnamed file on the target's
// volume, so that a full volume or quota ends the upload here as a dump
// file's write would. Each thread keeps that file for the directory it last
// wrote to and empties it after every write: a dump costs a write and a
// truncation, and no file is made and removed per upload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/directory.h"

namespace qxl {

// This thread's unnamed dump file in dir, made through within as
// platform::CreateUnnamedIn does when the thread has none there yet; volume
// is the directory's volume as the free-space look saw it, so that a
// directory that now lies on another volume gets a file of its own. -1 and
// error when it cannot be made (platform::UnnamedUnsupported tells a file
// system or kernel without unnamed files). The descriptor stays the
// thread's: it is never closed by the caller.
int KeptDumpFile(const platform::HeldDirectory& within, const std::string& dir, uint64_t volume,
                 std::error_code& error);

// Writes the body to the kept file, then empties it. The error that ended
// the write (a short one: no space), or none.
std::error_code WriteAndEmptyDump(int fd, const void* data, std::size_t size);

}  // namespace qxl
