#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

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

// The start report of a child that execs (see ReportAndExit): no error when
// the program is running, else the error of the step that failed.
std::error_code ReadStartReport(int readEnd) {
    int reported = 0;
    IoResult read = ReadFull(readEnd, &reported, sizeof reported);
    if (read.error) return read.error;
    if (read.bytes == 0) return {};
    if (read.bytes == sizeof reported && reported != 0)
        return std::error_code(reported, std::generic_category());
    return std::make_error_code(std::errc::io_error);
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

    pid_t pid = ::fork();
    if (pid < 0) {
        run.startError = LastError();
        return run;
    }
    if (pid == 0) {
        // Its own session and process group, so that a timeout can stop
        // everything it started along with it.
        if (::setsid() < 0) ReportAndExit(writeEnd.Get(), errno);
        ExecProgram(writeEnd.Get(), exec.Path().c_str(), exec.Argv(), openMax);
    }
    writeEnd.Close();

    int status = 0;
    if (std::error_code error = ReadStartReport(readEnd.Get())) {
        ReapChild(pid, &status);
        run.startError = error;
        return run;
    }
    if (!WaitUntil(pid, deadline)) {
        ::kill(-pid, SIGKILL);
        ReapChild(pid, &status);
        run.end = WaitedRun::End::TimedOut;
        return run;
    }
    if (!ReapChild(pid, &status)) {
        run.end = WaitedRun::End::Lost;
    } else if (WIFSIGNALED(status)) {
        run.end = WaitedRun::End::Signalled;
        run.status = WTERMSIG(status);
    } else {
        run.end = WaitedRun::End::Exited;
        run.status = WEXITSTATUS(status);
    }
    return run;
}

}  // namespace qxl::platform
