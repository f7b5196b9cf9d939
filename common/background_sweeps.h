// SPDX-License-Identifier: Apache-2.0
// Sweeps of folders (stale spool files, expired resumable uploads, old
// progress pages) run on one thread of their own, never on a request's: a
// request that finds a sweep due only asks for it, and is answered however
// many files the sweep then goes through. A sweep asked for while the same
// one (by its key) still waits or runs is not queued again.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace qxl {

// Told to a running sweep when the extension is unloaded: it stops at its
// next file.
using SweepStop = std::atomic<bool>;

// Queues sweep under key unless a sweep of that key waits or runs. The
// sweep must not throw; one that does is dropped.
void SweepInBackground(const std::string& key, std::function<void(const SweepStop& stop)> sweep);

// For the extension's unload: waiting sweeps are dropped, a running one is
// told to stop, and the thread ends (a later sweep starts it again).
void StopBackgroundSweeps();

namespace seam {
// Test-only: returns once no sweep waits or runs.
void WaitUntilSweepsDone();
}  // namespace seam

}  // namespace qxl
