// SPDX-License-Identifier: Apache-2.0
// Work that is due later but must not hold the request that asked for it:
// one timer thread per process, started at the first task, runs each task at
// its time. Tasks carry a key; a later task with the same key replaces one
// that still waits, so only the newest version of a thing is ever carried
// out. Used for the progress page's last version, which may not be written
// before its interval has passed although the upload has long been answered.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace qxl {

using DueTime = std::chrono::steady_clock::time_point;

// Runs task at due (at once on the timer thread when due has passed),
// replacing a task of the same key that still waits. The task must not
// throw; one that does is dropped.
void RunAt(const std::string& key, DueTime due, std::function<void()> task);

// Drops the waiting task of key, if any. A task already running finishes.
void CancelTask(const std::string& key);

// Runs every waiting task now, in the order of their times, and stops the
// timer thread (a later RunAt starts it again). For the extension's unload.
void RunWaitingTasksNow();

namespace seam {
// Test-only: returns once no task waits or runs.
void WaitUntilNoTaskWaits();
}  // namespace seam

}  // namespace qxl
