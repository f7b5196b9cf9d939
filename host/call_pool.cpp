// SPDX-License-Identifier: Apache-2.0
#include "host/call_pool.h"

namespace qxhost {

// Hands jobs to worker threads through a queue under mutex_ and a semaphore. Run queues a job,
// adds a thread when the idle ones cannot cover the queue, and posts one permit; Work takes a
// permit, then a job. A worker that gets a permit but finds no job returns, so the destructor's
// extra permits end the threads after the queued jobs are taken.
CallPool::~CallPool() {
    std::size_t threads = 0;
    {
        std::lock_guard lock(mutex_);
        threads = threads_.size();
    }
    ready_.Post(unsigned(threads));
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

void CallPool::Run(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // A thread counts as idle until it has picked up its job, so idle_ is compared with the
        // queue length and not with 0: one idle thread and two queued jobs call for another
        // thread.
        if (idle_ < jobs_.size() && threads_.size() < max_) {
            try {
                threads_.emplace_back([this] { Work(); });
            } catch (...) {
                // Without a thread the job would never run, so it is taken back and its permit is
                // never posted.
                if (idle_ == 0 && threads_.empty()) {
                    jobs_.pop_back();
                    throw;
                }
                // Another thread will take it when it is free.
            }
        }
    }
    ready_.Post();
}

void CallPool::Work() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            ++idle_;
        }
        ready_.Wait();
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            --idle_;
            if (jobs_.empty()) return;  // a permit of the stop
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        job = nullptr;  // what the job holds is released before the next wait
    }
}

void CallPool::Abandon() {
    std::size_t threads = 0;
    {
        std::lock_guard lock(mutex_);
        // Detached threads stay in the vector but are no longer joinable, so the destructor passes
        // over them.
        for (auto& thread : threads_) thread.detach();
        threads = threads_.size();
    }
    ready_.Post(unsigned(threads));
}

}  // namespace qxhost
