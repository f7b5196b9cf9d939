// SPDX-License-Identifier: Apache-2.0
#include "common/background_sweeps.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "kit/quiet_thread.h"

namespace qxl {
namespace {

class Sweeper {
public:
    ~Sweeper() { Stop(); }

    void Add(const std::string& key, std::function<void(const SweepStop&)> sweep) {
        std::lock_guard<std::mutex> lock(mutex_);
        // While a stop is under way nothing new begins: the library may be
        // on its way out.
        if (stopping_ || !keys_.insert(key).second) return;
        queue_.emplace_back(key, std::move(sweep));
        if (!worker_.joinable()) {
            stop_ = false;
            worker_ = qxkit::QuietThread([this] { Loop(); });
        }
        wake_.notify_all();
    }

    void Stop() {
        std::thread worker;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            stop_ = true;
            for (const auto& waiting : queue_) keys_.erase(waiting.first);
            queue_.clear();
            wake_.notify_all();
            worker = std::move(worker_);
        }
        if (worker.joinable()) worker.join();
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        idle_.notify_all();
    }

    void WaitUntilDone() {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return keys_.empty(); });
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            auto [key, sweep] = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                sweep(stop_);
            } catch (...) {
                // A sweep that fails has nobody to tell; the next one runs.
            }
            lock.lock();
            keys_.erase(key);
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::pair<std::string, std::function<void(const SweepStop&)>>> queue_;
    std::set<std::string> keys_;  // waiting or running
    std::thread worker_;
    SweepStop stop_{false};
    bool stopping_ = false;
};

// Built at first use and ended when the library is unloaded or the process
// exits, so no thread outlives the code it runs.
Sweeper& TheSweeper() {
    static Sweeper sweeper;
    return sweeper;
}

}  // namespace

void SweepInBackground(const std::string& key, std::function<void(const SweepStop& stop)> sweep) {
    TheSweeper().Add(key, std::move(sweep));
}

void StopBackgroundSweeps() { TheSweeper().Stop(); }

void seam::WaitUntilSweepsDone() { TheSweeper().WaitUntilDone(); }

}  // namespace qxl
