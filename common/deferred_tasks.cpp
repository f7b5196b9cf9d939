// SPDX-License-Identifier: Apache-2.0
#include "common/deferred_tasks.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "kit/quiet_thread.h"

namespace qxl {
namespace {

class Timer {
public:
    ~Timer() { RunAllNow(); }

    void Add(const std::string& key, DueTime due, std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_[key] = {due, std::move(task)};
        // While a stop is under way the stopping thread still runs it.
        if (!worker_.joinable() && !stopping_) worker_ = qxkit::QuietThread([this] { Loop(); });
        wake_.notify_all();
    }

    void Cancel(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.erase(key);
        idle_.notify_all();
    }

    void RunAllNow() {
        std::thread worker;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            wake_.notify_all();
            worker = std::move(worker_);
        }
        if (worker.joinable()) worker.join();
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        // A task that came after the thread's last look needs a new one.
        if (!tasks_.empty()) worker_ = qxkit::QuietThread([this] { Loop(); });
        idle_.notify_all();
    }

    void WaitUntilIdle() {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return tasks_.empty() && !running_; });
    }

private:
    struct Task {
        DueTime due;
        std::function<void()> run;
    };

    // The earliest waiting task, or end() when none waits.
    std::map<std::string, Task>::iterator Earliest() {
        auto first = tasks_.end();
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it)
            if (first == tasks_.end() || it->second.due < first->second.due) first = it;
        return first;
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            auto next = Earliest();
            if (next == tasks_.end()) {
                if (stopping_) return;
                wake_.wait(lock);
                continue;
            }
            if (!stopping_ && std::chrono::steady_clock::now() < next->second.due) {
                // A copy: the task may be erased while this waits.
                const DueTime due = next->second.due;
                wake_.wait_until(lock, due);
                continue;  // a task may have come, gone or been replaced
            }
            std::function<void()> run = std::move(next->second.run);
            tasks_.erase(next);
            running_ = true;
            lock.unlock();
            try {
                run();
            } catch (...) {
                // A task that fails has nobody to tell; the next one runs.
            }
            lock.lock();
            running_ = false;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::map<std::string, Task> tasks_;
    std::thread worker_;
    bool stopping_ = false;
    bool running_ = false;
};

// Built at first use and ended when the library is unloaded or the process
// exits: its destructor carries out what still waits and joins the thread,
// so no thread outlives the code it runs.
Timer& TheTimer() {
    static Timer timer;
    return timer;
}

}  // namespace

void RunAt(const std::string& key, DueTime due, std::function<void()> task) {
    TheTimer().Add(key, due, std::move(task));
}

void CancelTask(const std::string& key) { TheTimer().Cancel(key); }

void RunWaitingTasksNow() { TheTimer().RunAllNow(); }

void seam::WaitUntilNoTaskWaits() { TheTimer().WaitUntilIdle(); }

}  // namespace qxl
