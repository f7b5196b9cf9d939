// SPDX-License-Identifier: Apache-2.0
// The platform pieces the post-upload actions stand on: the executable test,
// the detached start and the client socket.
#include "platform/executable.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "tests/support/temp_dir.h"

namespace qxl::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::WriteFile;

// The mode is set by chmod after the content is written, so the umask takes no bits from it, and a
// mode without write permission could not hinder the write.
std::string MakeFile(const TempDir& dir, const std::string& name, const std::string& content,
                     mode_t mode) {
    std::string path = dir / name;
    WriteFile(path, content);
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(PlatformTest, ExecutableProgramTest) {
    TempDir dir;
    std::filesystem::copy_file("/bin/true", dir / "elf");
    ::chmod((dir / "elf").c_str(), 0644);  // the magic number decides, not the mode
    std::filesystem::create_directory(dir / "folder");
    ::mkfifo((dir / "fifo").c_str(), 0755);
    struct Case {
        std::string path;
        bool executable;
    };
    // The files are made while this array is initialised, so all exist before the loop starts. A
    // script needs an execute bit, and one for the group alone is enough: 0610 passes, 0644 does
    // not. An execute bit without a known start does not count either, and "elf-late" shows that
    // the magic must stand at offset 0. Its literal is split because E is a hex digit and would
    // otherwise be taken into the \x7f escape.
    const Case cases[] = {
        {dir / "elf", true},
        {MakeFile(dir, "script", "#!/bin/sh\n", 0700), true},
        {MakeFile(dir, "group-script", "#!/bin/sh\n", 0610), true},
        {MakeFile(dir, "plain-script", "#!/bin/sh\n", 0644), false},
        {MakeFile(dir, "text", "hello\n", 0755), false},
        {MakeFile(dir, "short", "#", 0755), false},
        {MakeFile(dir, "empty", "", 0755), false},
        {MakeFile(dir, "elf-late", " \x7f" "ELF", 0755), false},
        {dir / "folder", false},
        {dir / "fifo", false},
        {dir / "missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsExecutableProgram(c.path), c.executable);
    }
}

// The value compared is the errno of the failed exec, or 0 once the program has been started; how
// the program itself ends plays no part.
TEST(PlatformTest, StartDetachedReportsWhetherExecSucceeded) {
    TempDir dir;
    std::string notExecutable = MakeFile(dir, "no-x", "#!/bin/sh\n", 0644);
    // The file exists and may be executed, but the kernel reports ENOENT for the missing
    // interpreter, the same code as for a missing program.
    std::string badInterpreter = MakeFile(dir, "bad", "#!/no/such/interpreter\n", 0755);
    std::string noMagic = MakeFile(dir, "nomagic", "echo hi\n", 0755);
    EXPECT_EQ(StartDetached({"/bin/true"}).value(), 0);
    EXPECT_EQ(StartDetached({"true"}).value(), 0);  // looked up in $PATH
    EXPECT_EQ(StartDetached({}).value(), ENOENT);
    EXPECT_EQ(StartDetached({""}).value(), ENOENT);
    EXPECT_EQ(StartDetached({dir / "missing"}).value(), ENOENT);
    EXPECT_EQ(StartDetached({"no-such-program-qxl"}).value(), ENOENT);
    EXPECT_EQ(StartDetached({notExecutable}).value(), EACCES);
    EXPECT_EQ(StartDetached({badInterpreter}).value(), ENOENT);
    EXPECT_EQ(StartDetached({noMagic}).value(), ENOEXEC);  // no shell steps in
    // For a directory only failure is required, not a particular errno.
    EXPECT_NE(StartDetached({dir.path()}).value(), 0);
}

// A listening socket that never accepts: connecting succeeds (the backlog
// takes it) but nothing is ever said.
class SilentListener {
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
    // back. If any step fails, port_ stays 0, and the test checks for that before connecting.
    SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(fd_.Get(), 4) == 0 &&
            ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&a), &length) == 0) {
            port_ = ntohs(a.sin_port);
        }
    }
    uint16_t port() const { return port_; }
    int fd() const { return fd_.Get(); }
    // The port becomes a closed one.
    void Close() { fd_.Close(); }

private:
    Fd fd_;
    uint16_t port_ = 0;
};

TEST(PlatformTest, SocketConnectSendReceive) {
    std::vector<NetAddress> found = LookupAddresses("127.0.0.1");
    ASSERT_FALSE(found.empty());
    // Points into found, which must therefore stay unchanged for as long as loopback is used.
    const NetAddress* loopback = &found.front();
    ASSERT_TRUE(loopback);
    EXPECT_FALSE(loopback->v6);
    EXPECT_EQ(std::vector<int>(loopback->bytes.begin(), loopback->bytes.begin() + 4), std::vector<int>({127, 0, 0, 1}));
    // Both families, for a name that has both.
    const std::vector<NetAddress> v6 = LookupAddresses("::1");
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_TRUE(v6.front().v6);
    EXPECT_TRUE(LookupAddresses("no-such-host.invalid").empty());
    EXPECT_TRUE(LookupAddresses("").empty());

    SilentListener listener;
    ASSERT_NE(listener.port(), 0);
    Socket client = Socket::Connect(*loopback, listener.port(), 5s);
    ASSERT_TRUE(client);
    char byte = 0;
    const IoResult silence = client.Receive(&byte, 1, 50ms);
    EXPECT_EQ(silence.bytes, 0u);
    EXPECT_EQ(silence.error, std::errc::timed_out);  // silence is a timeout, not an end

    // The connection has been waiting in the backlog since Connect, so accept4 returns at once and
    // one thread can play both ends.
    Fd server(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(server);
    EXPECT_EQ(client.SendAll("ping", 5s), std::error_code());
    char got[4];
    ASSERT_EQ(ReadFull(server.Get(), got, sizeof got).bytes, 4u);
    EXPECT_EQ(std::string(got, 4), "ping");
    // The server has read all four bytes, so closing gives an orderly end: zero bytes and no
    // error, unlike the timeout above.
    server.Close();
    const IoResult end = client.Receive(&byte, 1, 5s);
    EXPECT_EQ(end.bytes, 0u);
    EXPECT_FALSE(end.error);
    EXPECT_TRUE(client.Close());

    EXPECT_FALSE(Socket::Connect(*loopback, 0, 5s));
    // Close leaves port_ as it was, so the next Connect aims at the same number, where nothing
    // listens now.
    listener.Close();
    EXPECT_FALSE(Socket::Connect(*loopback, listener.port(), 5s));
}

}  // namespace
}  // namespace qxl::platform
