// SPDX-License-Identifier: Apache-2.0
#include "host/memory_return.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qxhost {

void ReturnFreeMemory() {
#if defined(__GLIBC__)
    // Every arena, and whole free pages inside the heap, not only its top.
    ::malloc_trim(0);
#endif
}

}  // namespace qxhost
