// SPDX-License-Identifier: Apache-2.0
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "platform/file.h"

namespace qxl::platform {
namespace {

constexpr const char* kDefaultSearchPath = "/usr/bin:/bin";
constexpr const char* kNullDevice = "/dev/null";

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The program's path as exec will see it, resolved before fork: the search
// allocates, which a child of a threaded process must not do.
std::string ResolveProgram(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return name;
    const char* env = std::getenv("PATH");
    std::string_view search = env != nullptr ? env : kDefaultSearchPath;
    for (;;) {
        std::size_t colon = search.find(':');
        std::string_view dir = search.substr(0, colon);
        std::string candidate = dir.empty() ? name : std::string(dir) + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
        if (colon == std::string_view::npos) return {};
        search.remove_prefix(colon + 1);
    }
}

// Everything below runs between fork and exec, where only async-signal-safe
// calls are allowed.

[[noreturn]] void ReportAndExit(int fd, int err) {
    // Four bytes into an empty pipe do not fail; if they did, the caller would
    // see end of file and count the start as a success.
    [[maybe_unused]] ssize_t n = ::write(fd, &err, sizeof err);
    ::_exit(127);
}

void MarkInheritedDescriptors(unsigned int openMax) {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (unsigned int fd = 3; fd < openMax; ++fd) ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
}

// Closes every descriptor from `from` on, up to openMax where close_range is
// missing.
void CloseFrom(unsigned int from, unsigned int openMax) {
    if (::close_range(from, ~0U, 0) == 0) return;
    for (unsigned int fd = from; fd < openMax; ++fd) ::close(int(fd));
}

void ResetSignals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    // Ignored signals stay ignored across exec (SIGPIPE in a server): the
    // program must start with the defaults. Errors for the signals that cannot
    // be changed are expected.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void ExecProgram(int reportFd, const char* path, char* const* argv,
                              unsigned int openMax) {
    int null = ::open(kNullDevice, O_RDWR);
    if (null < 0) ReportAndExit(reportFd, errno);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::dup2(null, fd) < 0) ReportAndExit(reportFd, errno);
    }
    if (null > 2) ::close(null);
    MarkInheritedDescriptors(openMax);
    ResetSignals();
    ::execve(path, argv, environ);
    ReportAndExit(reportFd, errno);
}

[[noreturn]] void RunIntermediate(int reportFd, const char* path, char* const* argv,
                                  unsigned int openMax) {
    // The new session has no controlling terminal; the grandchild is not its
    // leader, so it can never acquire one.
    if (::setsid() < 0) ReportAndExit(reportFd, errno);
    pid_t pid = ::fork();
    if (pid < 0) ReportAndExit(reportFd, errno);
    if (pid == 0) ExecProgram(reportFd, path, argv, openMax);
    // Exiting at once hands the grandchild to init (or a subreaper), which
    // reaps it.
    ::_exit(0);
}

// The child's view of args, built before fork: the child may not allocate.
class ExecArgs {
public:
    explicit ExecArgs(const std::vector<std::string>& args)
        : path_(args.empty() ? std::string() : ResolveProgram(args[0])), copies_(args) {
        argv_.reserve(copies_.size() + 1);
        for (std::string& arg : copies_) argv_.push_back(arg.data());
        argv_.push_back(nullptr);
    }
    ExecArgs(const ExecArgs&) = delete;  // argv_ points into copies_
    ExecArgs& operator=(const ExecArgs&) = delete;
    // Empty when there is no program to run.
    const std::string& Path() const { return path_; }
    char* const* Argv() { return argv_.data(); }

private:
    std::string path_;
    std::vector<std::string> copies_;
    std::vector<char*> argv_;
};

// The start report of a child that execs (see ReportAndExit): 0 when the
// program is running, else the errno of the step that failed. Safe in a
// child of a threaded process.
int ReadStartErrno(int readEnd) {
    int reported = 0;
    IoResult read = ReadFull(readEnd, &reported, sizeof reported);
    if (read.error) return read.error.value();
    if (read.bytes == 0) return 0;
    if (read.bytes == sizeof reported && reported != 0) return reported;
    return EIO;
}

std::error_code ReadStartReport(int readEnd) {
    const int error = ReadStartErrno(readEnd);
    return error == 0 ? std::error_code() : std::error_code(error, std::generic_category());
}

// False when the status is lost: a process whose SIGCHLD is ignored has its
// children reaped by the kernel.
bool ReapChild(pid_t pid, int* status) {
    for (;;) {
        if (::waitpid(pid, status, 0) == pid) return true;
        if (errno != EINTR) return false;
    }
}

int64_t MonotonicMs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until pid ends or the deadline passes; true when it ended (and is
// ready to be reaped). A process descriptor is polled where the kernel has
// them, else the child is looked at every 10 ms.
bool WaitUntil(pid_t pid, int64_t deadlineMs) {
    const int pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
        Fd owner(pidFd);
        for (;;) {
            const int64_t left = deadlineMs - MonotonicMs();
            if (left <= 0) return false;
            struct pollfd ready {pidFd, POLLIN, 0};
            const int n = ::poll(&ready, 1, int(left > INT32_MAX ? INT32_MAX : left));
            if (n > 0) return true;
            if (n < 0 && errno != EINTR) break;  // fall back to looking
        }
    }
    for (;;) {
        siginfo_t info {};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        if (MonotonicMs() >= deadlineMs) return false;
        struct timespec step {0, 10 * 1000 * 1000};
        ::nanosleep(&step, nullptr);
    }
}

unsigned int OpenMax() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > 65536) {
        return 65536;
    }
    return unsigned(limit.rlim_cur);
}

// The waited program runs under a keeper: a child of ours that is the
// subreaper of everything the program starts, so that a descendant that
// leaves the program's session or process group (setsid, a daemon's double
// fork) is still found and ended with it. The keeper, not this process,
// becomes the subreaper: a host must not collect the orphans of its own
// other children.
//
// The keeper never execs, so it runs in a child of a threaded process for
// its whole life: async-signal-safe calls only, nothing allocated.

// What the keeper tells RunAndWait, written whole (far below PIPE_BUF).
struct KeeperReport {
    int end = int(WaitedRun::End::Lost);
    int status = 0;
    int error = 0;
};

// How long the keeper goes on killing and reaping descendants before it
// gives up on the rest (a process stuck in the kernel cannot die at once).
constexpr int64_t kCleanupMs = 5000;
// RunAndWait's own bound past the deadline for the keeper's report: the
// clean-up, plus the time to write the report and exit.
constexpr int64_t kReportGraceMs = kCleanupMs + 2000;
constexpr long kCleanupStepNs = 1000 * 1000;

// The children of the calling thread; the keeper is single-threaded, so
// these are all of its children, orphans taken in included.
constexpr const char* kOwnChildrenList = "/proc/thread-self/children";

[[noreturn]] void ReportFromKeeper(int fd, WaitedRun::End end, int status, int error) {
    KeeperReport report;
    report.end = int(end);
    report.status = status;
    report.error = error;
    [[maybe_unused]] ssize_t n = ::write(fd, &report, sizeof report);
    ::_exit(0);
}

// Sends SIGKILL to every child the list names. False when the list cannot
// be read (a kernel without it, no /proc).
bool KillListedChildren() {
    const int fd = ::open(kOwnChildrenList, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    pid_t pid = 0;
    bool inNumber = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c >= '0' && c <= '9') {
                pid = pid * 10 + (c - '0');
                inNumber = true;
            } else if (inNumber) {
                if (pid > 0) ::kill(pid, SIGKILL);  // never 0: the keeper's own group
                pid = 0;
                inNumber = false;
            }
        }
    }
    if (inNumber && pid > 0) ::kill(pid, SIGKILL);
    ::close(fd);
    return true;
}

// Kills and reaps every remaining descendant of the keeper. A killed
// process's own children are handed to the keeper before it can be reaped,
// so rounds of killing the children and reaping them reach every level.
void EndDescendants() {
    const int64_t giveUp = MonotonicMs() + kCleanupMs;
    for (;;) {
        KillListedChildren();
        int status = 0;
        pid_t reaped;
        do {
            reaped = ::waitpid(-1, &status, WNOHANG);
        } while (reaped > 0 || (reaped < 0 && errno == EINTR));
        if (reaped < 0) return;  // ECHILD: nothing of the program is left
        if (MonotonicMs() >= giveUp) return;
        struct timespec step {0, kCleanupStepNs};
        ::nanosleep(&step, nullptr);
    }
}

// Ends the program (which may have left its group) and its process group
// (all that can be ended where the children list cannot be read) while the
// program, not yet reaped, still holds the group's number; then reaps the
// program, then the rest. False when the program's status could not be read.
bool EndProgram(pid_t program, int* status) {
    ::kill(program, SIGKILL);
    ::kill(-program, SIGKILL);
    const bool reaped = ReapChild(program, status);
    EndDescendants();
    return reaped;
}

[[noreturn]] void RunKeeper(int reportFd, const char* path, char* const* argv,
                            unsigned int openMax, int64_t deadlineMs) {
    using End = WaitedRun::End;
    // The keeper lives as long as the scan: a copy of the host's sockets and
    // pipes held here would keep a closed connection from ending, or another
    // start's report pipe from reaching its end, until then. Only the
    // report's write end moves below every other, and stays.
    if (reportFd != 3) {
        if (::dup2(reportFd, 3) < 0) ReportFromKeeper(reportFd, End::NotStarted, 0, errno);
        reportFd = 3;
    }
    CloseFrom(4, openMax);
    // Default dispositions: SIGCHLD in particular, whose being ignored in a
    // host would hand the program's status to the kernel.
    ResetSignals();
    // A session of its own: no controlling terminal for the program.
    if (::setsid() < 0) ReportFromKeeper(reportFd, End::NotStarted, 0, errno);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ReportFromKeeper(reportFd, End::NotStarted, 0, errno);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) ReportFromKeeper(reportFd, End::NotStarted, 0, errno);
    const pid_t program = ::fork();
    if (program < 0) ReportFromKeeper(reportFd, End::NotStarted, 0, errno);
    if (program == 0) {
        ::setpgid(0, 0);
        ExecProgram(ends[1], path, argv, openMax);
    }
    ::setpgid(program, program);  // whichever of the two runs first
    ::close(ends[1]);
    const int startError = ReadStartErrno(ends[0]);
    ::close(ends[0]);
    int status = 0;
    if (startError != 0) {
        EndProgram(program, &status);
        ReportFromKeeper(reportFd, End::NotStarted, 0, startError);
    }
    if (!WaitUntil(program, deadlineMs)) {
        EndProgram(program, &status);
        ReportFromKeeper(reportFd, End::TimedOut, 0, 0);
    }
    if (!EndProgram(program, &status)) ReportFromKeeper(reportFd, End::Lost, 0, 0);
    if (WIFSIGNALED(status)) ReportFromKeeper(reportFd, End::Signalled, WTERMSIG(status), 0);
    ReportFromKeeper(reportFd, End::Exited, WEXITSTATUS(status), 0);
}

// The keeper's report, waited for until untilMs; nullopt when none came in
// time or the keeper ended without one.
std::optional<KeeperReport> ReadKeeperReport(int readEnd, int64_t untilMs) {
    for (;;) {
        const int64_t left = untilMs - MonotonicMs();
        if (left <= 0) return std::nullopt;
        struct pollfd ready {readEnd, POLLIN, 0};
        const int n = ::poll(&ready, 1, int(left > INT32_MAX ? INT32_MAX : left));
        if (n < 0 && errno != EINTR) return std::nullopt;
        if (n > 0) break;
    }
    KeeperReport report;
    const IoResult read = ReadFull(readEnd, &report, sizeof report);
    if (read.error || read.bytes != sizeof report) return std::nullopt;
    return report;
}

}  // namespace

std::error_code StartDetached(const std::vector<std::string>& args) {
    ExecArgs exec(args);
    if (exec.Path().empty()) return std::error_code(ENOENT, std::generic_category());
    unsigned int openMax = OpenMax();

    // The write end closes on a successful exec, so end of file without a
    // report means the program is running.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return LastError();
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);

    pid_t pid = ::fork();
    if (pid < 0) return LastError();
    if (pid == 0) RunIntermediate(writeEnd.Get(), exec.Path().c_str(), exec.Argv(), openMax);

    writeEnd.Close();
    int status = 0;
    ReapChild(pid, &status);  // the intermediate child, which exits at once
    return ReadStartReport(readEnd.Get());
}

WaitedRun RunAndWait(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    WaitedRun run;
    ExecArgs exec(args);
    if (exec.Path().empty()) {
        run.startError = std::error_code(ENOENT, std::generic_category());
        return run;
    }
    unsigned int openMax = OpenMax();
    const int64_t deadline = MonotonicMs() + int64_t(timeout.count());

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        run.startError = LastError();
        return run;
    }
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);

    const pid_t keeper = ::fork();
    if (keeper < 0) {
        run.startError = LastError();
        return run;
    }
    if (keeper == 0) RunKeeper(writeEnd.Get(), exec.Path().c_str(), exec.Argv(), openMax, deadline);
    writeEnd.Close();

    const std::optional<KeeperReport> report = ReadKeeperReport(readEnd.Get(), deadline + kReportGraceMs);
    // A keeper that did not report in time is stuck in its clean-up: it
    // goes, and what it could not end is handed on as any orphan is.
    if (!report) ::kill(keeper, SIGKILL);
    int status = 0;
    ReapChild(keeper, &status);
    if (!report) {
        run.end = MonotonicMs() >= deadline ? WaitedRun::End::TimedOut : WaitedRun::End::Lost;
        return run;
    }
    run.end = WaitedRun::End(report->end);
    run.status = report->status;
    if (run.end == WaitedRun::End::NotStarted)
        run.startError = std::error_code(report->error, std::generic_category());
    return run;
}

namespace {

std::atomic<unsigned> gForkGeneration{0};
void CountFork() { gForkGeneration.fetch_add(1, std::memory_order_relaxed); }
// Registered when the library loads, before any thread of ours can fork.
const bool gCountingForks = ::pthread_atfork(nullptr, nullptr, &CountFork) == 0;

}  // namespace

unsigned ForkGeneration() {
    (void)gCountingForks;
    return gForkGeneration.load(std::memory_order_relaxed);
}

}  // namespace qxl::platform
