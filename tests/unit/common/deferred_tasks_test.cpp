// SPDX-License-Identifier: Apache-2.0
#include "common/deferred_tasks.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace qxl {
namespace {

using namespace std::chrono_literals;

struct Ran {
    std::mutex mutex;
    std::vector<std::string> names;
    std::function<void()> Add(std::string name) {
        return [this, name] {
            std::lock_guard<std::mutex> lock(mutex);
            names.push_back(name);
        };
    }
};

// A task runs once its time has come; one of the same key replaces it, a
// cancelled one never runs, and tasks of other keys are left alone.
TEST(DeferredTasks, NewestTaskOfAKeyRunsAtItsTime) {
    Ran ran;
    const auto now = std::chrono::steady_clock::now();
    RunAt("a", now + 50ms, ran.Add("a1"));
    RunAt("a", now + 60ms, ran.Add("a2"));
    RunAt("b", now + 10ms, ran.Add("b"));
    RunAt("c", now + 30ms, ran.Add("c"));
    CancelTask("c");
    seam::WaitUntilNoTaskWaits();
    EXPECT_EQ(ran.names, (std::vector<std::string>{"b", "a2"}));
    EXPECT_GE(std::chrono::steady_clock::now() - now, 60ms);
}

// At unload what still waits runs at once, in the order of its times, and
// the timer starts again for a later task.
TEST(DeferredTasks, WaitingTasksRunAtUnloadInOrder) {
    Ran ran;
    const auto later = std::chrono::steady_clock::now() + 1h;
    RunAt("x", later + 2s, ran.Add("x"));
    RunAt("y", later + 1s, ran.Add("y"));
    RunWaitingTasksNow();
    EXPECT_EQ(ran.names, (std::vector<std::string>{"y", "x"}));
    RunAt("z", std::chrono::steady_clock::now(), ran.Add("z"));
    seam::WaitUntilNoTaskWaits();
    EXPECT_EQ(ran.names.back(), "z");
}

}  // namespace
}  // namespace qxl
