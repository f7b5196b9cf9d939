#include "host/memory_return.h"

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
