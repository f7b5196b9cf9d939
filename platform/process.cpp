#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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
    const std::error_code notFound(ENOENT, std::generic_category());
    if (args.empty()) return notFound;
    std::string path = ResolveProgram(args[0]);
    if (path.empty()) return notFound;

    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    argv.reserve(copies.size() + 1);
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    unsigned int openMax = OpenMax();

    // The write end closes on a successful exec, so end of file without a
    // report means the program is running.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return LastError();
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);

    pid_t pid = ::fork();
    if (pid < 0) return LastError();
    if (pid == 0) RunIntermediate(writeEnd.Get(), path.c_str(), argv.data(), openMax);

    writeEnd.Close();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    int reported = 0;
    IoResult read = ReadFull(readEnd.Get(), &reported, sizeof reported);
    if (read.error) return read.error;
    if (read.bytes == 0) return {};
    if (read.bytes == sizeof reported && reported != 0)
        return std::error_code(reported, std::generic_category());
    return std::make_error_code(std::errc::io_error);
}

}  // namespace qxl::platform
