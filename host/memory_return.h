// SPDX-License-Identifier: Apache-2.0
// Hands memory the allocator holds free back to the system: after a burst
// of connections has closed, their freed buffers would otherwise stay
// resident, scattered through the heap.
#pragma once

namespace qxhost {

void ReturnFreeMemory();

}  // namespace qxhost
