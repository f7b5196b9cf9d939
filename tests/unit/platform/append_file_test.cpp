// SPDX-License-Identifier: Apache-2.0
#include "platform/append_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace qxl::platform {
namespace {

using test::ReadFile;
using test::TempDir;

// One request writing its lines.
void Request(const std::string& path, std::initializer_list<const char*> lines) {
    AppendFiles files;
    for (const char* line : lines) EXPECT_FALSE(files.Append(path, line)) << line;
}

// The file is held between requests, and each request looks at the path
// before its first line: whatever became of the file meanwhile, the request
// writes to what the path names now.
TEST(AppendFiles, EachRequestWritesToTheFileThePathNamesNow) {
    TempDir dir;
    const std::string log = dir / "access.log";
    Request(log, {"1\n", "2\n"});  // created
    EXPECT_EQ(ReadFile(log), "1\n2\n");

    // Moved away (rotated): the next request starts a new file.
    std::filesystem::rename(log, dir / "access.log.1");
    Request(log, {"3\n"});
    EXPECT_EQ(ReadFile(dir / "access.log.1"), "1\n2\n");
    EXPECT_EQ(ReadFile(log), "3\n");

    // Moved away and a new empty file made in its place (logrotate's create).
    std::filesystem::rename(log, dir / "access.log.2");
    test::WriteFile(log, "");
    Request(log, {"4\n"});
    EXPECT_EQ(ReadFile(log), "4\n");
    EXPECT_EQ(ReadFile(dir / "access.log.2"), "3\n");

    // Removed.
    std::filesystem::remove(log);
    Request(log, {"5\n"});
    EXPECT_EQ(ReadFile(log), "5\n");

    // Appended to by someone else meanwhile: lines stay in order at the end.
    {
        std::FILE* f = std::fopen(log.c_str(), "a");
        std::fputs("by hand\n", f);
        std::fclose(f);
    }
    Request(log, {"6\n"});
    EXPECT_EQ(ReadFile(log), "5\nby hand\n6\n");
}

// A request that has begun writing goes on in the file it began with, even
// when the file is moved away between two of its lines.
TEST(AppendFiles, ARequestKeepsItsFileForAllItsLines) {
    TempDir dir;
    const std::string log = dir / "trace.log";
    AppendFiles request;
    EXPECT_FALSE(request.Append(log, "a\n"));
    std::filesystem::rename(log, dir / "trace.log.1");
    EXPECT_FALSE(request.Append(log, "b\n"));
    EXPECT_EQ(ReadFile(dir / "trace.log.1"), "a\nb\n");
    EXPECT_FALSE(std::filesystem::exists(log));
    Request(log, {"c\n"});
    EXPECT_EQ(ReadFile(log), "c\n");
}

// A log in a folder that does not exist loses its lines and never throws;
// once the folder is there, the next request writes.
TEST(AppendFiles, AMissingFolderLosesLinesUntilItExists) {
    TempDir dir;
    const std::string log = dir / "logs/access.log";
    AppendFiles request;
    EXPECT_EQ(request.Append(log, "lost\n"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(request.Append(log, "lost too\n"), std::errc::no_such_file_or_directory);
    std::filesystem::create_directory(dir / "logs");
    Request(log, {"kept\n"});
    EXPECT_EQ(ReadFile(log), "kept\n");
}

// Threads of parallel requests append to one held file: every line whole.
TEST(AppendFiles, LinesOfParallelRequestsNeverMix) {
    TempDir dir;
    const std::string log = dir / "access.log";
    constexpr int kThreads = 4, kRequests = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string line = std::string(100 + t, char('a' + t)) + "\n";
            for (int i = 0; i < kRequests; ++i) {
                AppendFiles request;
                (void)request.Append(log, line);
                (void)request.Append(log, line);
            }
        });
    for (std::thread& t : threads) t.join();
    const std::string text = ReadFile(log);
    int lines = 0;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        ASSERT_EQ(line, std::string(line.size(), line[0]));
        ASSERT_EQ(line.size(), std::size_t(100 + (line[0] - 'a')));
        ++lines;
    }
    EXPECT_EQ(lines, kThreads * kRequests * 2);
}

// A log whose mode no longer lets this process write is opened anew, so the
// change is obeyed as it was when every line opened the file. Root writes
// every file, so as root a child without privileges checks it.
TEST(AppendFiles, ALogMadeReadOnlyIsNoLongerWritten) {
    TempDir dir;
    const std::string log = dir / "access.log";
    auto check = [&] {
        AppendFiles first;
        bool ok = !first.Append(log, "1\n");
        ok = ok && ::chmod(log.c_str(), 0444) == 0;
        AppendFiles second;
        ok = ok && second.Append(log, "2\n") == std::errc::permission_denied;
        ok = ok && ::chmod(log.c_str(), 0644) == 0;
        AppendFiles third;
        ok = ok && !third.Append(log, "3\n");
        return ok && ReadFile(log) == "1\n3\n";
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace qxl::platform
