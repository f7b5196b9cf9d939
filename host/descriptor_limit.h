// SPDX-License-Identifier: Apache-2.0
// The descriptor limit and the connection cap that fits it.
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

}  // namespace qxhost
