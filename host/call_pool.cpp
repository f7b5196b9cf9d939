// SPDX-License-Identifier: Apache-2.0
#include "host/call_pool.h"

namespace qxhost {

CallPool::~CallPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

void CallPool::Run(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size() || threads_.size() >= max_) {
        lock.unlock();
        wake_.notify_one();
        return;
    }
    try {
        threads_.emplace_back([this] { Work(); });
    } catch (...) {
        if (idle_ == 0 && threads_.empty()) {
            jobs_.pop_back();
            throw;
        }
        // Another thread will take it when it is free.
    }
}

void CallPool::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // stopping
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what the job holds is released outside the lock
        lock.lock();
    }
}

void CallPool::Abandon() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& thread : threads_) thread.detach();
    wake_.notify_all();
}

}  // namespace qxhost
