// SPDX-License-Identifier: Apache-2.0
#include "host/call_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace qxhost {
namespace {

// More jobs than threads: every job runs once, never more at a time than
// the pool has threads, and the pool's end waits for none of them twice.
TEST(CallPool, RunsEveryJobOnAtMostItsThreads) {
    std::atomic<int> done{0}, running{0}, most{0};
    {
        CallPool pool(3);
        for (int i = 0; i < 40; ++i)
            pool.Run([&] {
                const int now = ++running;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                --running;
                ++done;
            });
        while (done < 40) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(done, 40);
    EXPECT_LE(most, 3);
    EXPECT_GE(most, 2);
}

// Jobs that come one by one, each after the last ended, reuse the waiting
// thread; a pool whose threads all wait ends at once.
TEST(CallPool, WaitingThreadsTakeLaterJobsAndEndWithThePool) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    {
        CallPool pool(8);
        for (int i = 0; i < 20; ++i) {
            std::atomic<bool> ran{false};
            pool.Run([&] {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
                ran = true;
            });
            while (!ran) std::this_thread::sleep_for(std::chrono::microseconds(100));
            // Past the job's end: the thread goes back to waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_LE(threads.size(), 2u);
}

}  // namespace
}  // namespace qxhost
