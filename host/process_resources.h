// SPDX-License-Identifier: Apache-2.0
// What the host's process holds of the system: its descriptor limit and the
// connection cap that fits it, and the memory the allocator keeps free.
#pragma once

#include <cstddef>

namespace qxhost {

// Raises the soft limit on open descriptors to the hard limit; returns the
// soft limit in force afterwards.
std::size_t RaiseDescriptorLimit();

// The connection cap: requested (0 for the default, kDefaultMaxConnections)
// lowered so that the sockets, the descriptors each of maxCalls calls may
// open and a fixed reserve fit under limit; at least 1.
std::size_t FitConnections(std::size_t requested, std::size_t limit, std::size_t maxCalls);

// Hands memory the allocator holds free back to the system: after a burst
// of connections has closed, their freed buffers would otherwise stay
// resident, scattered through the heap.
void ReturnFreeMemory();

}  // namespace qxhost
