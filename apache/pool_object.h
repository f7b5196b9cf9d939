// SPDX-License-Identifier: Apache-2.0
// C++ objects whose lifetime is an APR pool's: built in the pool's memory
// and destroyed by the pool's clean-up, as Apache's own records are.
#pragma once

#include <apr_pools.h>

#include <new>
#include <utility>

namespace qxapache {

// A T constructed in pool; its destructor runs when the pool is cleared or
// destroyed (clean-ups run in the reverse order of registration).
template <typename T, typename... Args>
T* MakeInPool(apr_pool_t* pool, Args&&... args) {
    static_assert(alignof(T) <= 8, "apr_palloc aligns to 8 bytes");
    T* object = ::new (apr_palloc(pool, sizeof(T))) T(std::forward<Args>(args)...);
    apr_pool_cleanup_register(
        pool, object,
        [](void* p) -> apr_status_t {
            static_cast<T*>(p)->~T();
            return APR_SUCCESS;
        },
        apr_pool_cleanup_null);
    return object;
}

}  // namespace qxapache
