// SPDX-License-Identifier: Apache-2.0
#include "host/job_semaphore.h"

#include <cerrno>
#include <system_error>

namespace qxhost {

// Wraps an unnamed POSIX semaphore that starts at zero, so Wait sleeps until a Post.
JobSemaphore::JobSemaphore() {
    if (::sem_init(&sem_, 0, 0) != 0)
        throw std::system_error(errno, std::generic_category(), "sem_init");
}

JobSemaphore::~JobSemaphore() { ::sem_destroy(&sem_); }

void JobSemaphore::Post(unsigned count) {
    for (unsigned i = 0; i < count; ++i) ::sem_post(&sem_);
}

void JobSemaphore::Wait() {
    // A signal can end sem_wait with EINTR and no count taken.
    while (::sem_wait(&sem_) != 0 && errno == EINTR) {
    }
}

}  // namespace qxhost
