// SPDX-License-Identifier: Apache-2.0
// The threads that run extension calls: a fixed number, started on demand,
// each taking one job at a time. Admission (CallAdmission) keeps the calls
// at or below the number of threads; the completions of calls that went on
// without a thread (asynchronous reads) are jobs too, and wait here in
// order when every thread is busy.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/job_semaphore.h"

namespace qxhost {

class CallPool {
public:
    explicit CallPool(std::size_t threads) : max_(threads) {}
    CallPool(const CallPool&) = delete;
    CallPool& operator=(const CallPool&) = delete;
    // Joins every thread (Abandon first when calls still run).
    ~CallPool();

    // Runs job on a pool thread. Throws std::system_error when no thread can
    // be started and none is free.
    void Run(std::function<void()> job);

    // Lets threads still inside a call go on without being joined: the
    // process is about to end under them.
    void Abandon();

private:
    void Work();

    const std::size_t max_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    // One permit per job, and one per thread when the pool stops.
    JobSemaphore ready_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
};

}  // namespace qxhost
