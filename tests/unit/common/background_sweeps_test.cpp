// SPDX-License-Identifier: Apache-2.0
#include "common/background_sweeps.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace qxl {
namespace {

// A sweep runs on a thread of its own, so the caller is never held; one of
// a key that already waits or runs is not queued again; an unload drops
// what waits and stops what runs.
TEST(BackgroundSweeps, RunOffTheCallersThreadOnceAKey) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> ran;
    std::thread::id sweeper;
    auto note = [&](std::string name) {
        return [&, name](const SweepStop&) {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(name);
            sweeper = std::this_thread::get_id();
        };
    };
    SweepInBackground("holder", [released](const SweepStop&) { released.wait(); });
    SweepInBackground("a", note("a1"));
    SweepInBackground("a", note("a2"));
    SweepInBackground("b", note("b"));
    release.set_value();
    seam::WaitUntilSweepsDone();
    EXPECT_EQ(ran, (std::vector<std::string>{"a1", "b"}));
    EXPECT_NE(sweeper, std::this_thread::get_id());

    std::promise<void> started;
    bool stopped = false;
    SweepInBackground("long", [&](const SweepStop& stop) {
        started.set_value();
        while (!stop) std::this_thread::yield();
        stopped = true;
    });
    SweepInBackground("dropped", note("dropped"));
    started.get_future().wait();
    StopBackgroundSweeps();
    EXPECT_TRUE(stopped);
    SweepInBackground("after", note("after"));
    seam::WaitUntilSweepsDone();
    EXPECT_EQ(ran, (std::vector<std::string>{"a1", "b", "after"}));
}

}  // namespace
}  // namespace qxl
