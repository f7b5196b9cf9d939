/*
 * Serves each connection on a thread of its own and keeps a list entry for it until that thread
 * has been joined. A thread that ends only marks its entry done; the next Start joins and erases
 * it. One mutex guards the list and the running count, and the condition variable wakes WaitIdle
 * as threads end.
 */
#include "host/workers.h"

namespace qxhost {

Workers::~Workers() {
    for (auto& worker : workers_)
        if (worker.thread.joinable()) worker.thread.join();
}

bool Workers::HasRoom() {
    std::lock_guard lock(mutex_);
    return running_ < max_;
}

std::size_t Workers::Running() {
    std::lock_guard lock(mutex_);
    return running_;
}

// Needs mutex_ held. A thread sets done under that mutex, so once done is seen here it has
// released the lock and the join cannot deadlock.
void Workers::ReapLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        it->thread.join();  // it has set done as its last step: returns at once
        it = workers_.erase(it);
    }
}

void Workers::Start(std::shared_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    ReapLocked();
    // List iterators survive other insertions and erasures, so the thread can keep this one.
    auto it = workers_.insert(workers_.end(), Worker{std::move(connection), {}, false});
    try {
        it->thread = std::thread([this, it, serving = it->connection]() mutable {
            serving->Serve();
            {
                std::lock_guard lock(mutex_);
                // Reset under the lock because InterruptAll reads this pointer; serving still
                // keeps the connection alive.
                it->connection.reset();
            }
            // The last reference: the socket closes here, outside the lock.
            serving.reset();
            std::lock_guard lock(mutex_);
            it->done = true;
            --running_;
            ended_.notify_all();
        });
    } catch (...) {
        workers_.erase(it);  // no thread: the connection closes with it
        throw;
    }
    // The new thread needs mutex_ to count itself down, so this increment comes first.
    ++running_;
}

void Workers::InterruptAll() {
    std::lock_guard lock(mutex_);
    for (auto& worker : workers_)
        if (worker.connection) worker.connection->InterruptRequestWait();
}

bool Workers::WaitIdle(Seconds timeout) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

void Workers::Abandon() {
    std::lock_guard lock(mutex_);
    for (auto& worker : workers_)
        if (worker.thread.joinable() && !worker.done) worker.thread.detach();
}

}  // namespace qxhost
