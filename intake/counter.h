// SPDX-License-Identifier: Apache-2.0
// The persistent file counter: key Counter of section Internal in the
// configuration file, the last number handed out.
#pragma once

#include <string>

#include "config/settings.h"

namespace qxl {

// Reads Counter from the configuration file itself (other requests change
// it), adds 1 and writes the result back, under a lock that every thread of
// this process and every process using the same configuration file share: an
// in-process mutex plus an advisory lock on CounterLockPath. A text without a
// leading number counts as 0. A failed write is not reported: the number
// handed out stands (exclusive file creation still keeps files apart).
int NextCounterValue(const Settings& settings);

// The sidecar lock file next to the configuration file.
std::string CounterLockPath(const Settings& settings);

}  // namespace qxl
