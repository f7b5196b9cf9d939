// SPDX-License-Identifier: Apache-2.0
// Starting outside programs: detached, without a shell.
#pragma once

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

namespace qxl::platform {

// Starts args[0] with the arguments args[1..], detached from the caller: in a
// session of its own, standard streams on /dev/null, no other descriptor of
// ours inherited, default signal dispositions and an empty signal mask. It is
// not our child once this returns (double fork), so no zombie stays behind
// and its exit status is never read.
//
// args[0] containing a '/' is used as the path; otherwise it is looked up in
// $PATH (default "/usr/bin:/bin"), as a shell would. No shell runs and no
// word of args is interpreted.
//
// Returns no error when the program really began to run (exec succeeded);
// otherwise the errno of the step that failed (ENOENT for an empty args or a
// program not found, the exec's own error, or that of fork/pipe).
[[nodiscard]] std::error_code StartDetached(const std::vector<std::string>& args);

// How a waited program ended.
struct WaitedRun {
    enum class End {
        Exited,      // status holds its exit status
        Signalled,   // status holds the signal that ended it
        TimedOut,    // it was still running at the deadline and was killed
        NotStarted,  // startError holds why (as StartDetached reports it)
        Lost,        // it ended, but its status could not be read
    };
    End end = End::NotStarted;
    int status = 0;
    std::error_code startError;
};

// Starts args as StartDetached does (no shell, $PATH lookup, standard streams
// on /dev/null, nothing of ours inherited, default signals) and waits for it
// at most `timeout`. The program runs under a keeper process of ours (in a
// session of its own) that collects every process the program starts, even
// one that leaves its session or is orphaned, and kills and reaps all of
// them when the program ends or at the deadline (when the program itself is
// killed with SIGKILL). So nothing of the program stays running or
// unreaped either way, and this process never becomes anyone's subreaper.
WaitedRun RunAndWait(const std::vector<std::string>& args, std::chrono::milliseconds timeout);

// A number that differs in every process forked from this one (and its
// children) from what it was in the parent: state that belongs to one
// process, such as numbers it reserved for itself, remembers it and is not
// used by a forked copy. Costs no system call.
unsigned ForkGeneration();

}  // namespace qxl::platform
