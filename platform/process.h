// Starting outside programs: detached, without a shell.
#pragma once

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

}  // namespace qxl::platform
