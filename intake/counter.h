// SPDX-License-Identifier: Apache-2.0
// The persistent file counter: key Counter of section Internal in the
// configuration file, the last number handed out.
#pragma once

#include <string>

#include "config/settings.h"

namespace qxl {

// Hands out the next file number: the last one plus 1, under a lock that
// every thread of this process and every process using the same
// configuration file share (an in-process mutex plus an advisory lock on
// CounterLockPath, or on the configuration file itself when no lock file can
// be made beside it). A text without a leading number counts as 0.
//
// The configuration file is the operator's: the counter's write changes only
// the key's own bytes, in place (a link stays a link, the file keeps its
// inode, owner and mode), and never rests on a read that may be stale,
// partial or empty. The lock file keeps a note of the last number handed out
// and of the text the counter left in the configuration, so that:
//  - a file that still holds exactly that text is written at once;
//  - a file someone else changed is written only once it has settled (an
//    editor that truncates and rewrites in place may be half way), and
//    until then numbers go on from the note, not from the file;
//  - a Counter value the operator set is taken as the new last number.
// A failed or skipped write is not reported: the number handed out stands
// (exclusive file creation still keeps files apart). Threads that wait for
// a number while another steps are served by one step together: each gets
// a number of its own, and the file is left holding the last.
int NextCounterValue(const Settings& settings);

// The sidecar lock file next to the configuration file.
std::string CounterLockPath(const Settings& settings);

}  // namespace qxl
