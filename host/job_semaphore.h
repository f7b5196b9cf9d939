// SPDX-License-Identifier: Apache-2.0
// A counting semaphore for the call pool's hand-off: Post wakes a waiting
// thread with one system call and Wait sleeps with one. (The standard
// library's semaphore spins and yields the processor first, which costs
// more calls than the hand-off it saves.)
#pragma once

#include <semaphore.h>

namespace qxhost {

class JobSemaphore {
public:
    JobSemaphore();
    ~JobSemaphore();
    JobSemaphore(const JobSemaphore&) = delete;
    JobSemaphore& operator=(const JobSemaphore&) = delete;

    void Post(unsigned count = 1);
    void Wait();

private:
    sem_t sem_;
};

}  // namespace qxhost
